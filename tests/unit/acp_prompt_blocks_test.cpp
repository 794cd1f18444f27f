// A prompt's blocks beside its text: links for mentions, images within their bounds.
#include <gtest/gtest.h>

#include "acp/prompt_blocks.h"
#include "core/base64.h"

using acp::Json;

namespace {

// Runs a prompt with mentions and images through promptParts and checks the blocks and notices it
// returns. The file system is replaced by two callbacks made in inputs(), so sizes, types and
// errors are under the test's control, and summary() flattens the blocks into short strings that
// compare easily. An attachment that cannot be used costs a notice, never the prompt text. The
// last two tests check the base64, image type and file reading helpers directly. kPng is only the
// eight-byte PNG signature and some filler, enough because the type is told from the leading
// bytes.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "rest";

acp::PromptInputs inputs(bool images) {
  acp::PromptInputs in;
  in.takesImages = images;
  in.mentionName = [](const std::string& p) -> core::Result<std::string> {
    if (!p.starts_with("/ws/")) return core::fail(p + " is outside the workspace");
    // Drops the four characters of "/ws/", so "/ws/my notes.txt" is shown as "my notes.txt"; the
    // uri in the link keeps the full path.
    return p.substr(4);
  };
  in.readImage = [](const std::string& p) -> core::Result<std::string> {
    if (p == "/pics/a.png") return kPng;
    // Begins as a valid PNG, so its size is the only reason left to refuse it.
    if (p == "/pics/big.png") return kPng + std::string(acp::kMaxImageBytes, 'x');
    if (p == "/pics/text.png") return std::string("not an image");
    return core::fail(p + ": No such file or directory");
  };
  return in;
}

std::vector<std::string> summary(const acp::PromptParts& parts) {
  std::vector<std::string> out;
  for (const auto& b : parts.blocks) {
    const std::string type = b["type"];
    if (type == "text") out.push_back("text");
    if (type == "resource_link")
      out.push_back("link " + b["name"].get<std::string>() + " " + b["uri"].get<std::string>());
    if (type == "image") out.push_back("image " + b["mimeType"].get<std::string>());
  }
  return out;
}

}  // namespace

TEST(AcpPromptBlocks, MentionsAndImagesByWhatTheAgentTakes) {
  using Img = acp::Attachments::Image;
  struct Case {
    const char* name;
    acp::Attachments a;
    bool images;
    std::vector<std::string> blocks;
    std::vector<std::string> noticeHas;  // one piece of each notice, in order
  } cases[] = {
      {"nothing beside", {}, true, {"text"}, {}},
      {"a link, encoded",
       {{"/ws/my notes.txt"}, {}},
       false,
       {"text", "link my notes.txt file:///ws/my%20notes.txt"},
       {}},
      {"outside the workspace",
       {{"/etc/passwd"}, {}},
       false,
       {"text"},
       {"/etc/passwd is outside the workspace"}},
      {"an image taken", {{}, {Img{"/pics/a.png", "", ""}}}, true, {"text", "image image/png"}, {}},
      {"an image not taken", {{}, {Img{"/pics/a.png", "", ""}}}, false, {"text"}, {"takes no images"}},
      {"clipboard data",
       {{}, {Img{"", core::base64Encode(kPng), "image/png"}}},
       true,
       {"text", "image image/png"},
       {}},
      {"bad base64", {{}, {Img{"", "%%%", ""}}}, true, {"text"}, {"not base64"}},
      {"too large", {{}, {Img{"/pics/big.png", "", ""}}}, true, {"text"}, {"larger than 4 MiB"}},
      {"not an image",
       {{}, {Img{"/pics/text.png", "", ""}}},
       true,
       {"text"},
       {"not a PNG, JPEG, GIF or WebP"}},
      {"unreadable", {{}, {Img{"/pics/gone.png", "", ""}}}, true, {"text"}, {"No such file"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto parts = acp::promptParts("hi", c.a, inputs(c.images));
    EXPECT_EQ(summary(parts), c.blocks);
    // Must stop the case on a mismatch, because the loop below indexes the notices by the expected
    // count.
    ASSERT_EQ(parts.notices.size(), c.noticeHas.size());
    for (std::size_t i = 0; i < c.noticeHas.size(); ++i)
      EXPECT_NE(parts.notices[i].find(c.noticeHas[i]), std::string::npos) << parts.notices[i];
  }
}

TEST(AcpPromptBlocks, CountsAreBounded) {
  acp::Attachments a;
  // Goes past both limits at once, with files and images that are each acceptable, so only the
  // count can exclude any.
  for (std::size_t i = 0; i < acp::kMaxMentions + 5; ++i) a.mentions.push_back("/ws/f" + std::to_string(i));
  for (std::size_t i = 0; i < acp::kMaxImages + 2; ++i) a.images.push_back({"/pics/a.png", "", ""});
  const auto parts = acp::promptParts("hi", a, inputs(true));
  // The 1 is the text block, which is there whatever else is attached.
  EXPECT_EQ(parts.blocks.size(), 1 + acp::kMaxMentions + acp::kMaxImages);
  // One notice for each kind, not one for each item dropped. The texts spell out 64 and 8, so a
  // change to kMaxMentions or kMaxImages must be matched here.
  ASSERT_EQ(parts.notices.size(), 2u);
  EXPECT_NE(parts.notices[0].find("first 64 files"), std::string::npos);
  EXPECT_NE(parts.notices[1].find("first 8 images"), std::string::npos);
}

TEST(AcpPromptBlocks, Base64AndImageTypes) {
  // Lengths 0 to 4 go through every padding case: none, two signs, one, none, two. The last string
  // holds a zero byte and needs its explicit length.
  for (const std::string& s :
       std::vector<std::string>{"", "a", "ab", "abc", "abcd", std::string("\0\xff\x10", 3)})
    EXPECT_EQ(core::base64Decode(core::base64Encode(s)), s);
  EXPECT_EQ(core::base64Encode("hello"), "aGVsbG8=");
  EXPECT_FALSE(core::base64Decode("aGVsbG8"));  // not padded
  EXPECT_FALSE(core::base64Decode("aG=VsbG8"));
  EXPECT_EQ(acp::imageType(kPng), "image/png");
  EXPECT_EQ(acp::imageType("\xff\xd8\xff\xe0"), "image/jpeg");
  EXPECT_EQ(acp::imageType("GIF89a..."), "image/gif");
  // RIFF is a container for several formats, so the bytes at offset 8 decide: WEBP is an image,
  // WAVE in the next check is not.
  EXPECT_EQ(acp::imageType(std::string("RIFF\x10\0\0\0WEBPVP8 ", 16)), "image/webp");
  EXPECT_EQ(acp::imageType(std::string("RIFF\x10\0\0\0WAVE", 12)), std::nullopt);
}

TEST(AcpPromptBlocks, OnlyRegularFilesAreRead) {
  // Reading this would succeed and give nothing, so the refusal has to come from the kind of file,
  // not from a failed read.
  EXPECT_FALSE(acp::readBoundedFile("/dev/null", 10));  // a device
  EXPECT_FALSE(acp::readBoundedFile("/", 10));
  auto r = acp::readBoundedFile("/proc/self/status", 1 << 20);  // st_size 0 yet not empty
  EXPECT_TRUE(r);
}
