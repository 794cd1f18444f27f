// The prompt history: read once from the file kept between runs, browsed with Up and Down in
// the composer, and added to as prompts are sent.
#include "ui/composer/prompt_history.h"
#include "ui/text/strings.h"

namespace ui {

void loadHistory(Composer& composer, Transcript& script, const Options& opts) {
  if (opts.settings.historyDir.empty()) return;
  composer.file.emplace(core::historyFilePath(opts.settings.historyDir, opts.workspace));
  auto got = composer.file->load();
  if (!got) {
    script.addNotice("The prompt history could not be read (" + got.error().text + "); it starts empty.",
                     "warn");
    return;
  }
  composer.history = std::move(got->prompts);
  if (got->skipped > 0)
    script.addNotice("The prompt history skipped " + plural(static_cast<long long>(got->skipped), "line") +
                         " it could not read in " + composer.file->path() + ".",
                     "warn");
}

void recallHistory(Composer& composer, int delta) {
  if (composer.history.empty()) return;
  if (composer.historyPos == -1) {
    if (delta > 0) return;
    composer.draft = composer.input.value();
    composer.historyPos = static_cast<int>(composer.history.size());
  }
  int i = composer.historyPos + delta;
  if (i < static_cast<int>(composer.history.size())) {
    if (i < 0) i = 0;
    composer.historyPos = i;
    composer.input.setValue(composer.history[static_cast<std::size_t>(i)]);
  } else {
    composer.historyPos = -1;
    composer.input.setValue(composer.draft);
  }
  composer.input.cursorEnd();
}

void rememberHistory(Composer& composer, Transcript& script, const std::string& text) {
  composer.input.reset();
  if (composer.history.empty() || composer.history.back() != text) {
    composer.history.push_back(text);
    if (composer.file) {
      if (auto st = composer.file->append(text); !st) {
        // Once is enough: the session goes on with its history in memory.
        script.addNotice("The prompt history is not kept: " + st.error().text, "warn");
        composer.file.reset();
      }
    }
  }
  if (composer.history.size() > 200)
    composer.history.erase(composer.history.begin(), composer.history.end() - 200);
  composer.historyPos = -1;
  composer.draft.clear();
}

}  // namespace ui
