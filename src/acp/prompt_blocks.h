#pragma once
// What goes beside a prompt's text: the files mentioned from the `@` list as resource_link
// blocks, and images (a pasted path to one, or one the surface read from the clipboard) as
// image blocks when the agent takes images. Every block is bounded; what is refused is said.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "acp/json.h"
#include "core/error.h"

namespace acp {

inline constexpr std::size_t kMaxMentions = 64;
inline constexpr std::size_t kMaxImages = 8;
// The largest image sent (before base64).
inline constexpr std::size_t kMaxImageBytes = 4 * 1024 * 1024;

// The prompt frame's "mentions" (absolute paths) and "images" ({"path"} or {"data",
// "mime_type"}), read leniently: what is not of the right type is left out.
struct Attachments {
  std::vector<std::string> mentions;
  struct Image {
    std::string path;  // a file the user pasted the path of
    std::string data;  // or base64 the surface read from the clipboard
    std::string mimeType;
  };
  std::vector<Image> images;
  bool empty() const { return mentions.empty() && images.empty(); }
};
Attachments attachmentsOf(const Json& frame);

// "file://" + the path, with the bytes a URI cannot hold as they are percent-encoded.
std::string fileUri(std::string_view absolutePath);

// "image/png", "image/jpeg", "image/gif" or "image/webp" by the data's first bytes.
std::optional<std::string> imageType(std::string_view bytes);

// A regular file's bytes, read without blocking, refused past `limit`.
core::Result<std::string> readBoundedFile(const std::string& path, std::size_t limit);

struct PromptParts {
  Json blocks = Json::array();
  std::vector<std::string> notices;  // one for each thing refused or sent otherwise
};
struct PromptInputs {
  bool takesImages = false;
  // A mention's name for the agent (its path in the workspace), or an error when it may not go.
  std::function<core::Result<std::string>(const std::string&)> mentionName;
  std::function<core::Result<std::string>(const std::string&)> readImage;
};
PromptParts promptParts(const std::string& text, const Attachments& attachments, const PromptInputs& in);

}  // namespace acp
