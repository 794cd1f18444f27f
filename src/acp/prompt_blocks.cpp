/*
 * Turns a prompt frame into the content blocks of one ACP prompt. attachmentsOf picks the mentions
 * and images out of the frame; promptParts then builds the text block, the links and the images,
 * in that order, with fileUri writing the paths and imageType naming the formats. Naming a mention
 * and reading an image file go through the callbacks in PromptInputs, so the caller sets the rules
 * for both. A refused attachment leaves a notice and the rest of the prompt still goes.
 */
#include "acp/prompt_blocks.h"

#include "acp/bounded_read.h"
#include "core/base64.h"

namespace acp {

namespace {

// Whole MiB, rounded down: 4194304 bytes give "4 MiB", anything under 1048576 gives "0 MiB".
std::string mib(std::size_t bytes) { return std::to_string(bytes / (1024 * 1024)) + " MiB"; }

}  // namespace

Attachments attachmentsOf(const Json& frame) {
  Attachments a;
  for (const auto& m : field(frame, "mentions"))
    if (m.is_string() && !m.get<std::string>().empty()) a.mentions.push_back(m.get<std::string>());
  for (const auto& i : field(frame, "images")) {
    Attachments::Image img{text(i, "path"), text(i, "data"), text(i, "mime_type")};
    // An entry with neither path nor data is dropped here, so promptParts can take an empty path
    // to mean clipboard data.
    if (!img.path.empty() || !img.data.empty()) a.images.push_back(std::move(img));
  }
  return a;
}

std::string fileUri(std::string_view absolutePath) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "file://";
  for (const unsigned char c : absolutePath) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '/' || c == '-' || c == '.' || c == '_' || c == '~';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::optional<std::string> imageType(std::string_view b) {
  if (b.starts_with("\x89PNG\r\n\x1a\n")) return "image/png";
  if (b.starts_with("\xff\xd8\xff")) return "image/jpeg";
  if (b.starts_with("GIF87a") || b.starts_with("GIF89a")) return "image/gif";
  // RIFF is a container that WAV and AVI use too, so the form name at byte 8 decides; bytes 4 to 7
  // hold a size and are skipped.
  if (b.size() >= 12 && b.starts_with("RIFF") && b.substr(8, 4) == "WEBP") return "image/webp";
  return std::nullopt;
}

core::Result<std::string> readBoundedFile(const std::string& path, std::size_t limit) {
  return readRegularFile(path, limit, mib(limit));
}

PromptParts promptParts(const std::string& text, const Attachments& attachments, const PromptInputs& in) {
  PromptParts out;
  out.blocks.push_back(Json{{"type", "text"}, {"text", text}});
  std::size_t links = 0;
  for (const auto& path : attachments.mentions) {
    // Counts links made, not mentions seen, so a refused mention uses up no place. One notice
    // stands for all that remain.
    if (links == kMaxMentions) {
      out.notices.push_back("Only the first " + std::to_string(kMaxMentions) +
                            " files mentioned went to the agent as links; the rest went as text only.");
      break;
    }
    auto name = in.mentionName(path);
    if (!name) {
      out.notices.push_back("Not sent as a link (" + name.error().text + "); it went as text only.");
      continue;
    }
    out.blocks.push_back(Json{{"type", "resource_link"}, {"name", *name}, {"uri", fileUri(path)}});
    ++links;
  }
  if (attachments.images.empty()) return out;
  if (!in.takesImages) {
    out.notices.push_back(
        "The agent takes no images: a pasted path went as text, an image from the clipboard was left out.");
    return out;
  }
  std::size_t images = 0;
  for (const auto& img : attachments.images) {
    const std::string what = img.path.empty() ? std::string("The clipboard image") : img.path;
    if (images == kMaxImages) {
      out.notices.push_back("Only the first " + std::to_string(kMaxImages) + " images went to the agent.");
      break;
    }
    std::string bytes;
    if (!img.path.empty()) {
      auto read = in.readImage(img.path);
      if (!read) {
        out.notices.push_back("Image not sent: " + read.error().text + ".");
        continue;
      }
      bytes = std::move(*read);
    } else {
      auto decoded = core::base64Decode(img.data);
      if (!decoded) {
        out.notices.push_back("Image not sent: the clipboard image's data is not base64.");
        continue;
      }
      bytes = std::move(*decoded);
    }
    // Applies to both sources, and to the decoded bytes rather than the longer base64. Exactly
    // kMaxImageBytes still passes.
    if (bytes.size() > kMaxImageBytes) {
      out.notices.push_back("Image not sent: " + what + " is larger than " + mib(kMaxImageBytes) + ".");
      continue;
    }
    // The type sent comes from the bytes; neither the frame's mime_type nor the file's extension
    // is consulted.
    const auto type = imageType(bytes);
    if (!type) {
      out.notices.push_back("Image not sent: " + what + " is not a PNG, JPEG, GIF or WebP image.");
      continue;
    }
    Json block{{"type", "image"}, {"mimeType", *type}, {"data", core::base64Encode(bytes)}};
    if (!img.path.empty()) block["uri"] = fileUri(img.path);
    out.blocks.push_back(std::move(block));
    ++images;
  }
  return out;
}

}  // namespace acp
