/*
 * Runs tables of raw byte strings through three text cleaners and compares each result with an
 * exact expected string. The body form keeps colour sequences, newlines and tabs, the label form
 * flattens its input to one line, and the window title form applies the label rules and also
 * removes direction and zero-width characters. A last test cuts one mixed string at many places
 * and checks byte rules instead of fixed outputs, so truncated sequences are covered as well.
 */
#include "ui/text/sanitize.h"

#include <gtest/gtest.h>

#include <string>

using namespace std::string_literals;

namespace {

// The strings are std::string so that a row can hold a NUL, but such a row also needs the `s`
// suffix, or its literal ends at the first zero byte. Literals are split after a hex escape when
// the next character is a hex digit: "\x07b" would be read as one escape.
struct Case {
  const char* name;
  std::string in;
  std::string want;
};

// The carriage return rows follow overwriting: "10%\r50%\r100%\n" keeps "100%" because text came
// after each return, while "abc\r\r\n" keeps "abc" because none did. Colour changes before the
// return stay, since they still affect the text after it.
TEST(Sanitize, Body) {
  const Case cases[] = {
      {"plain text", "hello world", "hello world"},
      {"newline and tab kept", "a\tb\nc", "a\tb\nc"},
      {"utf8 kept", "héllo 日本 ❯", "héllo 日本 ❯"},
      {"sgr kept", "\x1b[31mred\x1b[0m \x1b[1;38;2;1;2;3mx\x1b[m",
       "\x1b[31mred\x1b[0m \x1b[1;38;2;1;2;3mx\x1b[m"},
      {"sgr with colon params kept", "\x1b[38:5:196mx", "\x1b[38:5:196mx"},
      {"private sgr-like mode change dropped", "a\x1b[>4;1mb", "ab"},
      {"sgr with intermediate dropped", "a\x1b[1 mb", "ab"},
      {"clear screen dropped", "a\x1b[2Jb\x1b[Hc", "abc"},
      {"cursor moves dropped", "a\x1b[10;20Hb\x1b[3Ac\x1b[?1049hd\x1b[?25le", "abcde"},
      {"osc 52 clipboard write with BEL", "x\x1b]52;c;ZXZpbA==\x07y", "xy"},
      {"osc 52 with ST", "x\x1b]52;c;ZXZpbA==\x1b\\y", "xy"},
      {"osc title", "\x1b]0;pwned\x07ok", "ok"},
      {"osc hyperlink keeps its text", "\x1b]8;;http://x\x1b\\link\x1b]8;;\x1b\\", "link"},
      {"dcs with ST", "a\x1bPq#0;2;0;0;0#0~~\x1b\\b", "ab"},
      {"apc, pm, sos", "a\x1b_Gf=1\x1b\\b\x1b^pm\x1b\\c\x1bXsos\x1b\\d", "abcd"},
      {"unterminated osc ends at its line", "a\x1b]0;title\nnext", "a\nnext"},
      {"unterminated osc at the end", "a\x1b]0;title", "a"},
      {"osc aborted by CAN",
       "a\x1b]0;t\x18"
       "b",
       "ab"},
      {"osc ended by another escape", "a\x1b]0;t\x1b[31mb", "a\x1b[31mb"},
      {"two-character escapes dropped",
       "a\x1b"
       "7b\x1b"
       "8c\x1b"
       "cd\x1bMe",
       "abcde"},
      {"charset designation dropped", "a\x1b(Bb\x1b#8c", "abc"},
      {"stray escape at the end", "abc\x1b", "abc"},
      {"escape before a control", "a\x1b\nb", "a\nb"},
      {"unterminated csi at the end", "abc\x1b[12;", "abc"},
      {"malformed csi stops at the control", "a\x1b[12\nb", "a\nb"},
      {"bel and nul dropped",
       "a\x07"
       "b\x00"
       "c"s,
       "abc"},
      {"other c0 and del dropped",
       "a\x01\x08\x0b\x0c\x7f"
       "b",
       "ab"},
      {"8-bit csi as raw byte becomes U+FFFD",
       "a\x9b"
       "2Jb",
       "a\xEF\xBF\xBD"
       "2Jb"},
      {"8-bit csi encoded as C1 dropped with its sequence",
       "a\xC2\x9B"
       "2Jb",
       "ab"},
      {"8-bit csi sgr not kept",
       "a\xC2\x9B"
       "31mb",
       "ab"},
      {"8-bit osc encoded as C1 dropped",
       "a\xC2\x9D"
       "52;c;eA==\xC2\x9C"
       "b",
       "ab"},
      {"other C1 controls dropped",
       "a\xC2\x85"
       "b\xC2\x8D"
       "c",
       "abc"},
      {"invalid utf8 replaced",
       "a\xFF"
       "b\xE6\x97",
       "a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD"},
      {"crlf becomes lf", "a\r\nb\r\n", "a\nb\n"},
      {"lone cr keeps the text after it", "10%\r50%\r100%\ndone", "100%\ndone"},
      {"cr at the end of a line keeps the line", "abc\r\r\nx\r", "abc\nx"},
      {"cr keeps earlier colour changes", "\x1b[32mold\rnew", "\x1b[32mnew"},
      {"cr only affects its own line", "keep\nold\rnew", "keep\nnew"},
      {"cr followed by a dropped escape and text", "old\r\x1b[2Knew", "new"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ui::sanitizeBody(c.in), c.want);
  }
}

// Unlike in the body form, a lone "\r" discards nothing here. It becomes a blank, and "\r\n"
// becomes a single one, so "a\nb\tc\r\nd\re" gives "a b c d e".
TEST(Sanitize, Label) {
  const Case cases[] = {
      {"plain", "Rezi session", "Rezi session"},
      {"sgr dropped", "\x1b[31mred\x1b[0m", "red"},
      {"title change dropped", "x\x1b]2;evil\x07y", "xy"},
      {"line breaks and tabs become blanks", "a\nb\tc\r\nd\re", "a b c d e"},
      {"controls dropped",
       "a\x07\x00\x1b[2J\xC2\x9B"
       "1mb"s,
       "ab"},
      {"invalid utf8 replaced",
       "\xC0"
       "x",
       "\xEF\xBF\xBD"
       "x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ui::sanitizeLabel(c.in), c.want);
  }
}

// The "neighbours kept" row guards the edges of the removed ranges: U+2010 comes right after
// U+200F, which is dropped, so a range one too wide fails.
TEST(Sanitize, WindowTitle) {
  const Case cases[] = {
      {"plain", "s-1 ünï 日本", "s-1 ünï 日本"},
      {"label rules apply", "a\x1b]2;evil\x07\nb\x07", "a b"},
      {"right-to-left override", "abc\u202Etxt.exe", "abctxt.exe"},
      {"embeddings, isolates, marks", "\u202Aa\u202Cb\u2066c\u2069d\u200Ee\u200F\u061Cf", "abcdef"},
      {"zero-width characters", "R\u200Dx\u200B\u200C\u2060y\uFEFF\u180Ez", "Rxyz"},
      {"neighbours kept", "\u2010\u2027\u2030\u2070", "\u2010\u2027\u2030\u2070"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ui::sanitizeWindowTitle(c.in), c.want);
  }
}

// Whatever the input, the body form leaves no escape other than a complete SGR and no control
// but "\n" and "\t", and the label form leaves none at all.
TEST(Sanitize, NothingHostileSurvivesAnyCut) {
  // Without the `s` suffix the string would stop at its NUL, and the raw 0x9b behind it would not
  // be tested.
  const std::string hostile =
      "a\x1b]52;c;ZXZpbA==\x07\x1b[2J\x1bPq~\x1b\\\xC2\x9B"
      "5n\x1b[31mb\r\x1b"
      "c\x07\x00\x9b"s;
  for (std::size_t from = 0; from < hostile.size(); ++from) {
    for (std::size_t len = 0; from + len <= hostile.size(); ++len) {
      const std::string piece = hostile.substr(from, len);
      const std::string body = ui::sanitizeBody(piece);
      for (std::size_t i = 0; i < body.size(); ++i) {
        const auto c = static_cast<unsigned char>(body[i]);
        if (c == 0x1b) {
          // The scan accepts digits and semicolons, enough for the one colour sequence in
          // `hostile`. Adding one with colons, which the body form keeps, means widening it.
          ASSERT_EQ(body.substr(i, 2), "\x1b[") << "piece " << from << "+" << len;
          std::size_t j = i + 2;
          while (j < body.size() && ((body[j] >= '0' && body[j] <= '9') || body[j] == ';')) ++j;
          ASSERT_LT(j, body.size());
          ASSERT_EQ(body[j], 'm');
          // Leaves `i` on the final 'm'; the loop's own increment then steps past it.
          i = j;
          continue;
        }
        ASSERT_TRUE(c >= 0x20 || c == '\n' || c == '\t') << "piece " << from << "+" << len;
        ASSERT_NE(c, 0x7f);
        // In UTF-8 the controls U+0080 to U+009F are 0xC2 followed by 0x80 to 0x9F. From 0xA0 on,
        // the second byte belongs to a printable range.
        ASSERT_FALSE(c == 0xC2 && i + 1 < body.size() && static_cast<unsigned char>(body[i + 1]) < 0xA0);
      }
      // The bytes must be unsigned: as signed chars, those of a multi-byte character would be
      // negative and fail the test against 0x20.
      for (unsigned char c : ui::sanitizeLabel(piece)) {
        ASSERT_TRUE(c >= 0x20 && c != 0x7f) << "piece " << from << "+" << len;
      }
    }
  }
}

}  // namespace
