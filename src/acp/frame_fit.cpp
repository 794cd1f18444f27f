#include "acp/frame_fit.h"

#include <algorithm>
#include <limits>

#include "acp/text.h"
#include "core/protocol.h"

namespace acp {

namespace {

std::size_t encodedSize(std::string_view kind, const core::Value& params) {
  auto line = core::encodeFrame(kind, params);
  return line ? line->size() : std::numeric_limits<std::size_t>::max();
}

std::string clipped(const std::string& s, std::size_t bytes) {
  if (s.size() <= bytes) return s;
  return std::string(utf8Head(s, bytes)) + "…";
}

// Every string of `v` clipped to `bytes`, every list to `items`.
core::Value clipAll(const core::Value& v, std::size_t bytes, std::size_t items) {
  if (v.isString()) return clipped(v.asString(), bytes);
  if (v.isArray()) {
    core::Value::Array out;
    for (const auto& e : v.asArray()) {
      if (out.size() >= items) break;
      out.push_back(clipAll(e, bytes, items));
    }
    return out;
  }
  if (v.isObject()) {
    core::Value::Object out;
    for (const auto& [k, e] : v.asObject()) {
      if (out.size() >= items) break;
      out.emplace(k, clipAll(e, bytes, items));
    }
    return out;
  }
  return v;
}

// Pieces of at most `bytes`, on character boundaries; with `atLines`, at the last line break
// within a piece (which the break between two frames stands for).
std::vector<std::string> splitText(std::string_view s, std::size_t bytes, bool atLines) {
  std::vector<std::string> pieces;
  while (!s.empty()) {
    std::string_view head = utf8Head(s, bytes);
    if (head.empty()) head = s.substr(0, std::min(bytes, s.size()));
    std::size_t skip = 0;
    if (atLines && head.size() < s.size()) {
      if (const auto nl = head.rfind('\n'); nl != std::string_view::npos && nl > 0) {
        head = head.substr(0, nl);
        skip = 1;
      }
    }
    pieces.emplace_back(head);
    s.remove_prefix(head.size() + skip);
  }
  return pieces;
}

// The diff's first whole lines within `bytes`, and a line saying how many more there were.
std::string cutDiff(std::string_view diff, std::size_t bytes) {
  std::size_t end = 0;
  while (end < diff.size()) {
    const auto nl = diff.find('\n', end);
    const std::size_t next = nl == std::string_view::npos ? diff.size() : nl + 1;
    if (next > bytes) break;
    end = next;
  }
  const std::size_t left =
      static_cast<std::size_t>(std::count(diff.begin() + static_cast<long>(end), diff.end(), '\n')) +
      (diff.back() == '\n' ? 0 : 1);
  std::string out(diff.substr(0, end));
  out += "… " + groupedNumber(left) + (left == 1 ? " more line" : " more lines") + " not shown\n";
  return out;
}

}  // namespace

std::string groupedNumber(std::size_t n) {
  std::string digits = std::to_string(n), out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::optional<core::Value> clipNames(const core::Value& params, std::size_t bytes) {
  constexpr const char* kKeys[] = {"name", "id", "path", "title", "detail", "objective"};
  std::optional<core::Value> out;
  for (const char* key : kKeys) {
    const core::Value* v = (out ? *out : params).find(key);
    if (!v || !v->isString() || v->asString().size() <= bytes) continue;
    std::string c = clipped(v->asString(), bytes);
    if (!out) out = params;
    (*out)[key] = std::move(c);
  }
  return out;
}

std::vector<core::Value> fitFrame(std::string_view kind, const core::Value& params, std::size_t maxBytes) {
  if (encodedSize(kind, params) <= maxBytes) return {params};
  // Escaping may make a byte six (\u001b): a piece of an eighth of the bound always fits.
  const std::size_t piece = std::max<std::size_t>(maxBytes / 8, 16);
  core::Value p = clipNames(params, std::min(kMaxNameBytes, piece / 4)).value_or(params);
  // Whatever is still too long is clipped harder until the frame fits.
  auto shrink = [&](const core::Value& v) {
    for (std::size_t bytes = piece; bytes >= 16; bytes /= 2) {
      core::Value c = clipAll(v, bytes, std::max<std::size_t>(bytes / 16, 4));
      if (encodedSize(kind, c) <= maxBytes || bytes < 32) return c;
    }
    return v;
  };
  const core::Value* text = p.find("text");
  if ((kind == "token" || kind == "tool_output") && text && text->isString()) {
    std::vector<core::Value> frames;
    for (auto& s : splitText(text->asString(), piece, kind == "tool_output")) {
      core::Value f = p;
      f["text"] = std::move(s);
      frames.push_back(encodedSize(kind, f) <= maxBytes ? std::move(f) : shrink(f));
    }
    return frames;
  }
  if (const core::Value* diff = p.find("diff");
      kind == "diff" && diff && diff->isString() && !diff->asString().empty())
    p["diff"] = cutDiff(diff->asString(), piece);
  if (encodedSize(kind, p) <= maxBytes) return {p};
  return {shrink(p)};
}

}  // namespace acp
