/*
 * Collects what goes with a prompt while it is written, then builds the frame that carries it. The
 * note and attach functions only add entries; promptFrame matches each one against the final text,
 * so an entry whose path or label was deleted is left out. It empties the struct whatever it sent,
 * so it is to be called once per prompt.
 */
#include "ui/composer/attachments.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "core/base64.h"
#include "ui/text/strings.h"

namespace ui {

namespace {

// Normalised as text, without looking at the disk: in workspace /w, a/../b.png becomes /w/b.png,
// and links are not resolved.
std::string absoluteIn(const std::string& workspace, const std::string& path) {
  const std::filesystem::path p(path);
  return (p.is_absolute() ? p : std::filesystem::path(workspace) / p).lexically_normal().string();
}

bool imageName(const std::string& path) {
  const std::string l = lowerASCII(path);
  for (const char* ext : {".png", ".jpg", ".jpeg", ".gif", ".webp"})
    if (l.ends_with(ext)) return true;
  return false;
}

// The path a paste stands for: quotes taken off, "\ " made a blank, a file:// URI's path
// (with %XX decoded).
std::string unwrap(std::string s) {
  // Quoted text is returned as it stands, so a backslash inside quotes is kept.
  if (s.size() >= 2 && (s.front() == '\'' || s.front() == '"') && s.back() == s.front())
    return s.substr(1, s.size() - 2);
  if (s.starts_with("file://")) {
    std::string out;
    for (std::size_t i = 7; i < s.size(); ++i) {
      // A % without two hex digits after it is copied unchanged, so stoi never meets text it
      // cannot convert; %20 becomes a blank.
      if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
          std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
        out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
        i += 2;
      } else {
        out += s[i];
      }
    }
    return out;
  }
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) ++i;
    out += s[i];
  }
  return out;
}

}  // namespace

void noteMention(Attachments& a, const std::string& relativePath) {
  if (relativePath.empty() || relativePath.ends_with('/')) return;
  if (std::ranges::find(a.mentions, relativePath) == a.mentions.end()) a.mentions.push_back(relativePath);
}

std::string pastedImagePath(const std::string& pasted, const std::string& workspace) {
  const std::string t = trim(pasted);
  if (t.empty() || t.find_first_of("\r\n") != std::string::npos) return {};
  const std::string path = unwrap(t);
  // Checked after unwrapping because %00 decodes to a NUL, where c_str() would end the path early
  // for stat.
  if (path.empty() || path.find('\0') != std::string::npos || !imageName(path)) return {};
  const std::string abs = absoluteIn(workspace, path);
  struct stat st {};
  // stat follows links, so a link to a regular file is accepted too.
  if (::stat(abs.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  return abs;
}

void notePaste(Attachments& a, const std::string& pasted, const std::string& workspace) {
  // The trimmed paste is kept beside the resolved path because promptFrame searches the text for
  // what was pasted, not for the absolute path.
  if (std::string path = pastedImagePath(pasted, workspace); !path.empty())
    a.images.push_back({trim(pasted), std::move(path)});
}

std::string attachClipboardPng(Attachments& a, const std::string& png) {
  // Numbered from the images already held, so counting starts again at 1 once promptFrame has
  // cleared them.
  std::string label = "[image " + std::to_string(a.clipboard.size() + 1) + "]";
  a.clipboard.push_back({label, core::base64Encode(png)});
  return label;
}

core::Value promptFrame(Attachments& a, const std::string& text, bool amend, const std::string& workspace,
                        bool takesThem) {
  core::Value::Object f{{"text", text}};
  if (amend) f.emplace("amend", true);
  if (takesThem) {
    core::Value::Array mentions, images;
    for (const auto& m : a.mentions)
      if (text.find(m) != std::string::npos) mentions.emplace_back(absoluteIn(workspace, m));
    for (const auto& i : a.images)
      if (text.find(i.pasted) != std::string::npos) images.emplace_back(core::Value{{"path", i.path}});
    for (const auto& c : a.clipboard)
      if (text.find(c.label) != std::string::npos)
        images.emplace_back(core::Value{{"data", c.base64}, {"mime_type", "image/png"}});
    // An empty list adds no key, so a prompt with nothing attached has the same frame as one for a
    // runtime that takes no attachments.
    if (!mentions.empty()) f.emplace("mentions", std::move(mentions));
    if (!images.empty()) f.emplace("images", std::move(images));
  }
  a = {};
  return core::Value(std::move(f));
}

}  // namespace ui
