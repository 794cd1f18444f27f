#pragma once
// The frame reader and writer, and korvane-acp, check UTF-8 through core; the decoder itself is
// the one of base/, shared with the terminal layer.
#include "base/utf8.h"

namespace core {

using base::firstInvalidUtf8;
using base::sanitizeUtf8;

}  // namespace core
