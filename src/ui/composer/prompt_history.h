#pragma once
// The prompt history (history.cpp): read once from the file kept between runs, browsed with Up
// and Down in the composer, added to as prompts are sent. A file that cannot be read or
// written is said in the transcript.
#include <string>

#include "ui/base/options.h"
#include "ui/composer/composer.h"
#include "ui/transcript/transcript.h"

namespace ui {

void loadHistory(Composer& composer, Transcript& script, const Options& opts);
// One step older (delta < 0) or newer through the history; past the newest, the draft again.
void recallHistory(Composer& composer, int delta);
// Clears the composer and keeps `text` as the newest entry (at most 200 are kept).
void rememberHistory(Composer& composer, Transcript& script, const std::string& text);

}  // namespace ui
