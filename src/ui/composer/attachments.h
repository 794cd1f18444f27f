#pragma once
// What goes beside a prompt's text for a runtime that takes it (the ready capability
// "attachments"): the files accepted from the `@` list and the images whose paths were pasted.
// Each is sent only while the prompt's text still holds it.
#include <string>
#include <vector>

#include "core/value.h"

namespace ui {

struct Attachments {
  std::vector<std::string> mentions;  // workspace-relative, as accepted from the list
  struct PastedImage {
    std::string pasted;  // as it stands in the text
    std::string path;    // absolute
  };
  std::vector<PastedImage> images;
  struct ClipboardImage {
    std::string label;  // what stands for it in the text: "[image 1]"
    std::string base64;
  };
  std::vector<ClipboardImage> clipboard;
};

// The largest image taken from the clipboard: its base64 travels inside one prompt frame.
inline constexpr std::size_t kMaxClipboardImageBytes = 2 * 1024 * 1024;

// A PNG read from the clipboard, kept for the next prompt; the label to put in the text.
std::string attachClipboardPng(Attachments& a, const std::string& png);

// What the clipboard reader found (input/clipboard_image.cpp): the PNG's bytes, or why none.
struct ClipboardImageMsg {
  std::string png;
  std::string err;
};

// A file (not a folder) accepted from the `@` list.
void noteMention(Attachments& a, const std::string& relativePath);

// The absolute path of an image file (PNG, JPEG, GIF, WebP, by the name's ending) when the
// paste is one path to such a regular file: plain, quoted, with "\ " for blanks, or a file://
// URI; a relative path is taken in `workspace`. Empty otherwise.
std::string pastedImagePath(const std::string& pasted, const std::string& workspace);
void notePaste(Attachments& a, const std::string& pasted, const std::string& workspace);

// The prompt frame's keys for `text`: "mentions" (absolute paths) and "images" ([{"path"}], or
// [{"data", "mime_type"}] for a clipboard image)
// added when `takesThem` and the text still holds them; the attachments are cleared.
core::Value promptFrame(Attachments& a, const std::string& text, bool amend, const std::string& workspace,
                        bool takesThem);

}  // namespace ui
