#pragma once
// Writing the prompt in the user's editor (Ctrl+G): the composer's text goes into a private
// temporary file, the editor runs on the terminal, and the file's content comes back.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "ui/base/options.h"
#include "ui/composer/composer.h"

namespace ui {

// What is read back of the editor's file when the caller sets no smaller limit.
inline constexpr std::size_t kEditorMaxBytes = 4 * 1024 * 1024;

// The text an editor leaves in its file, as the composer takes it: one final line break
// ("\n" or "\r\n") that editors add is dropped.
std::string editedText(std::string text);

// Runs `command` (program and arguments) with the path of a private temporary file holding
// `text` appended, on the terminal as it is, and waits for it; returns the file's content
// afterwards, at most `maxBytes` of it. The file is created 0600 with O_EXCL and removed whatever
// happens. Errors: the file, the start of the editor, a non-zero exit or a death by signal, and
// anything but a regular file left in the file's place (a link, a FIFO, a device).
core::Result<std::string> editInEditor(const std::vector<std::string>& command, const std::string& text,
                                       std::size_t maxBytes = kEditorMaxBytes);

// The editor of Ctrl+G returned: `text` is what it left (ok), else `err` says why not.
struct EditorMsg {
  bool ok = false;
  std::string text;
  std::string err;
};

// Ctrl+G: either the editor command cannot be used (`refused` says why, at once), or `run`
// runs it on the terminal handed over and says what it left.
struct EditorWork {
  std::optional<EditorMsg> refused;
  std::function<EditorMsg()> run;
};
EditorWork openEditor(const Composer& composer, const Options& opts);

}  // namespace ui
