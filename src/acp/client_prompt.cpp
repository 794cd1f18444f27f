// A prompt's blocks: its text, then the files mentioned and the images attached.
#include "acp/client.h"

namespace acp {

Json Client::promptFor(const std::string& text, const Attachments& attachments) {
  if (attachments.empty()) return Json::array({Json{{"type", "text"}, {"text", text}}});
  PromptInputs in;
  in.takesImages = flag(field(agentCaps_, "promptCapabilities"), "image");
  in.mentionName = [&](const std::string& path) -> core::Result<std::string> {
    auto resolved = fs_->resolve(path);
    if (!resolved) return std::unexpected(resolved.error());
    return fs_->relative(*resolved);
  };
  // A path the user pasted is theirs to send, wherever it is; only a regular file is read,
  // and only so much of it.
  in.readImage = [](const std::string& path) { return readBoundedFile(path, kMaxImageBytes); };
  PromptParts parts = promptParts(text, attachments, in);
  for (const auto& n : parts.notices) notice(n, "warn");
  return std::move(parts.blocks);
}

}  // namespace acp
