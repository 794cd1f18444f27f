// What goes beside a prompt: pasted image paths recognised, and the prompt frame's keys only for
// a runtime that takes them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/protocol.h"
#include "ui/composer/attachments.h"
#include "ui/overlays/overlay.h"

namespace fs = std::filesystem;

class Attachments : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("attach-" + std::to_string(::getpid()));
    fs::create_directories(dir / "my pics");
    for (const char* f : {"a.png", "my pics/b.JPEG", "notes.txt"}) std::ofstream(dir / f) << "x";
    fs::create_directories(dir / "folder.png");
    ::mkfifo((dir / "pipe.gif").c_str(), 0600);
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};

TEST_F(Attachments, PastedImagePaths) {
  const std::string d = dir.string();
  struct Case {
    std::string pasted, want;
  } cases[] = {
      {d + "/a.png", d + "/a.png"},
      {"  " + d + "/a.png\n", d + "/a.png"},
      {"a.png", d + "/a.png"},  // in the workspace
      {"'" + d + "/my pics/b.JPEG'", d + "/my pics/b.JPEG"},
      {d + "/my\\ pics/b.JPEG", d + "/my pics/b.JPEG"},
      {"file://" + d + "/my%20pics/b.JPEG", d + "/my pics/b.JPEG"},
      {d + "/notes.txt", ""},               // not an image's name
      {d + "/missing.png", ""},             // not there
      {d + "/folder.png", ""},              // not a regular file
      {d + "/pipe.gif", ""},                // nor is a FIFO
      {d + "/a.png\n" + d + "/a.png", ""},  // more than one line
      {"look at a.png", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pasted);
    EXPECT_EQ(ui::pastedImagePath(c.pasted, d), c.want);
  }
}

TEST_F(Attachments, TheFrameCarriesOnlyWhatTheTextStillHoldsAndOnlyWhenTaken) {
  const std::string d = dir.string();
  auto filled = [&] {
    ui::Attachments a;
    ui::noteMention(a, "src/x.c");
    ui::noteMention(a, "gone.c");
    ui::noteMention(a, "src/");  // a folder is no link
    ui::notePaste(a, d + "/a.png", d);
    ui::notePaste(a, "plain text", d);
    ui::attachClipboardPng(a, "PNG");
    return a;
  };
  const std::string text = "see @src/x.c and " + d + "/a.png [image 1]";
  struct Case {
    const char* name;
    bool takes, amend;
    std::string want;
  } cases[] = {
      {"plain runtime", false, false, R"({"t":"prompt","text":"TEXT","v":1})"},
      {"plain amendment", false, true, R"({"amend":true,"t":"prompt","text":"TEXT","v":1})"},
      {"runtime that takes them", true, false,
       R"({"images":[{"path":"DIR/a.png"},{"data":"UE5H","mime_type":"image/png"}],"mentions":["DIR/src/x.c"],"t":"prompt","text":"TEXT","v":1})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = filled();
    auto line = core::encodeFrame("prompt", ui::promptFrame(a, text, c.amend, d, c.takes));
    ASSERT_TRUE(line);
    std::string want = c.want;
    for (auto at = want.find("TEXT"); at != std::string::npos; at = want.find("TEXT"))
      want.replace(at, 4, text);
    for (auto at = want.find("DIR"); at != std::string::npos; at = want.find("DIR")) want.replace(at, 3, d);
    EXPECT_EQ(*line, want + "\n");
    EXPECT_TRUE(a.mentions.empty() && a.images.empty() && a.clipboard.empty());  // used once
  }
}

TEST(AttachKey, TheHelpListsAltVOnlyForARuntimeThatTakesAttachments) {
  for (const bool takes : {false, true}) {
    SCOPED_TRACE(takes);
    ui::Overlay o;
    o.kind = ui::OverlayKind::Help;
    o.attachKey = takes;
    const std::string box = o.renderHelp(100, 40);
    EXPECT_EQ(box.find("Alt+V") != std::string::npos, takes);
    EXPECT_NE(box.find("Ctrl+G"), std::string::npos);
  }
}
