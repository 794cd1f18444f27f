/*
 * Exercises the terminal input decoder, which turns raw bytes into key, mouse, paste, colour,
 * focus and report events. decodeInput() takes one event off the front of a buffer, while
 * InputReader accepts reads of any size, keeps an unfinished tail and settles it when its deadline
 * passes. describe() flattens events to short strings, so that tables can put the bytes next to
 * the expected result. The main table runs whole, cut at every byte and byte by byte, because the
 * split into reads must not change the outcome. Time is always passed in by the test, so deadlines
 * are checked to the millisecond without sleeping.
 */
#include "tui/input.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace tui {
namespace {

using namespace std::chrono_literals;
using Clock = InputReader::Clock;

// The first word names the event type. A key gives its name, a bar and the text it types, so "key
// ctrl+a|" is a key that types nothing. The last line assumes the one alternative left over: a new
// event type needs its own branch above it, or std::get throws.
std::string describe(const InputEvent& ev) {
  if (auto* k = std::get_if<KeyMsg>(&ev)) return "key " + k->name + "|" + k->text;
  if (auto* m = std::get_if<MouseMsg>(&ev)) {
    // Both name arrays are indexed by the enum value, so their order must follow the button and
    // action enums.
    static const char* kButtons[] = {"none",    "left",      "middle",    "right",
                                     "wheelup", "wheeldown", "wheelleft", "wheelright"};
    static const char* kActions[] = {"press", "release", "motion"};
    char buf[128];
    std::snprintf(buf, sizeof buf, "mouse %d,%d %s %s%s%s%s", m->x, m->y,
                  kButtons[static_cast<int>(m->button)], kActions[static_cast<int>(m->action)],
                  m->ctrl ? " ctrl" : "", m->alt ? " alt" : "", m->shift ? " shift" : "");
    return buf;
  }
  if (auto* p = std::get_if<PasteMsg>(&ev)) return "paste " + p->text;
  if (auto* b = std::get_if<BackgroundColorMsg>(&ev))
    return "bg " + std::to_string(b->r) + "," + std::to_string(b->g) + "," + std::to_string(b->b);
  if (auto* f = std::get_if<FocusMsg>(&ev)) return f->focused ? "focus in" : "focus out";
  if (auto* r = std::get_if<ModeReportMsg>(&ev))
    return "mode " + std::to_string(r->mode) + "=" + std::to_string(r->state);
  return "kbd " + std::to_string(std::get<KeyboardProtocolMsg>(ev).flags);
}

std::vector<std::string> describeAll(const std::vector<InputEvent>& evs) {
  std::vector<std::string> out;
  for (const auto& ev : evs) out.push_back(describe(ev));
  return out;
}

// Feeds `reads` in order at one instant, then lets any pending partial time out.
// Unless a paste is left open, nothing may stay pending afterwards.
std::vector<std::string> readAll(const std::vector<std::string>& reads, bool pasteMayBeOpen = false) {
  InputReader r;
  const Clock::time_point t0{};
  std::vector<std::string> got;
  for (const auto& chunk : reads) {
    for (auto& s : describeAll(r.feed(chunk, t0))) got.push_back(std::move(s));
  }
  // A tail such as a lone ESC yields its event only here. Expiring exactly at the deadline has to
  // be enough, and a single call has to settle the whole tail, as the check on pending() below
  // requires.
  if (auto d = r.deadline()) {
    for (auto& s : describeAll(r.expire(*d))) got.push_back(std::move(s));
  }
  if (!pasteMayBeOpen) {
    EXPECT_EQ(r.pending(), 0u);
  }
  return got;
}

// One row of bytes and the events they must give. An empty want means that the input is consumed
// without any event.
struct Case {
  const char* name;
  std::string input;
  std::vector<std::string> want;
};

// Joined to the text at run time, because in a single literal a hex digit right after the escape,
// such as the "a" of Alt+A, would be read as part of it.
const std::string kEsc = "\x1b";
// The replacement character U+FFFD in UTF-8, which stands in for bytes that are not valid UTF-8.
const std::string kFffd = "\xEF\xBF\xBD";

// Every row must hold for any split into reads, so input whose result depends on arriving in one
// read, such as a grapheme cluster, needs a test of its own. In key sequences the modifier
// parameter is 1 plus a bit sum of shift 1, alt 2 and ctrl 4: "1;5A" is 1 + 4, ctrl+up, and "1;8D"
// is 1 + 7, all three. Caps lock adds 64, so "1;65A" is plain up. A kitty event type after a colon
// marks 2 as repeat, which is kept, and 3 as release, which is dropped.
const std::vector<Case>& cases() {
  // Mouse codes add flags to the button: 4 shift, 8 alt, 16 ctrl, 32 motion and 64 wheel, so 28 is
  // the left button with all three modifiers. Wire coordinates start at 1 and events at 0, which
  // makes a zero or missing coordinate invalid; a huge one is capped at 9999999 and arrives as
  // 9999998. Colour parts are scaled by the largest value of their digit count and rounded: "8" is
  // 8/15 of 255, or 136, while "800" is 2048/4095 of 255, or 128.
  static const std::vector<Case> kCases = {
      // Legacy C0 and printable keys.
      {"letter", "a", {"key a|a"}},
      {"capital", "A", {"key A|A"}},
      {"question mark", "?", {"key ?|?"}},
      {"space", " ", {"key space| "}},
      {"ctrl+a", "\x01", {"key ctrl+a|"}},
      {"ctrl+c", "\x03", {"key ctrl+c|"}},
      {"ctrl+z", "\x1a", {"key ctrl+z|"}},
      {"tab", "\t", {"key tab|"}},
      {"enter", "\r", {"key enter|"}},
      {"line feed", "\n", {"key ctrl+j|"}},
      {"delete byte", "\x7f", {"key backspace|"}},
      {"backspace byte", "\x08", {"key backspace|"}},
      {"nul", std::string(1, '\0'), {"key ctrl+space|"}},
      {"ctrl+backslash", "\x1c", {"key ctrl+\\|"}},
      {"wide", "日本", {"key 日|日", "key 本|本"}},
      {"three keys", "a\rb", {"key a|a", "key enter|", "key b|b"}},
      {"invalid byte", "\xff", {"key " + kFffd + "|" + kFffd}},
      {"truncated before ascii",
       "\xe6\x97"
       "a",
       {"key " + kFffd + "|" + kFffd, "key a|a"}},
      {"truncated at end", "\xe6\x97", {"key " + kFffd + "|" + kFffd}},
      {"surrogate",
       "\xed\xa0\x80",
       {"key " + kFffd + "|" + kFffd, "key " + kFffd + "|" + kFffd, "key " + kFffd + "|" + kFffd}},
      {"c1 control types nothing",
       "\xc2\x9b"
       "a",
       {"key a|a"}},
      // ESC alone and ESC-prefixed keys.
      {"lone esc", kEsc, {"key esc|"}},
      {"two escs", kEsc + kEsc, {"key esc|", "key esc|"}},
      {"alt+a", kEsc + "a", {"key alt+a|"}},
      {"alt+enter", kEsc + "\r", {"key alt+enter|"}},
      {"alt+backspace", kEsc + "\x7f", {"key alt+backspace|"}},
      {"ctrl+alt+a", kEsc + "\x01", {"key ctrl+alt+a|"}},
      {"alt+space", kEsc + " ", {"key alt+space|"}},
      {"alt+wide", kEsc + "日", {"key alt+日|"}},
      {"alt+up via esc esc", kEsc + kEsc + "[A", {"key alt+up|"}},
      {"esc then mouse", kEsc + kEsc + "[<0;1;1M", {"key esc|", "mouse 0,0 left press"}},
      {"esc then key", kEsc + kEsc + "x", {"key esc|", "key alt+x|"}},
      // CSI and SS3 keys.
      {"up", kEsc + "[A", {"key up|"}},
      {"down", kEsc + "[B", {"key down|"}},
      {"right", kEsc + "[C", {"key right|"}},
      {"left", kEsc + "[D", {"key left|"}},
      {"ss3 up", kEsc + "OA", {"key up|"}},
      {"ctrl+up", kEsc + "[1;5A", {"key ctrl+up|"}},
      {"shift+down", kEsc + "[1;2B", {"key shift+down|"}},
      {"alt+right", kEsc + "[1;3C", {"key alt+right|"}},
      {"all mods left", kEsc + "[1;8D", {"key ctrl+alt+shift+left|"}},
      {"caps lock ignored", kEsc + "[1;65A", {"key up|"}},
      {"pgup", kEsc + "[5~", {"key pgup|"}},
      {"pgdown", kEsc + "[6~", {"key pgdown|"}},
      {"ctrl+pgup", kEsc + "[5;5~", {"key ctrl+pgup|"}},
      {"home H", kEsc + "[H", {"key home|"}},
      {"home 1~", kEsc + "[1~", {"key home|"}},
      {"home 7~", kEsc + "[7~", {"key home|"}},
      {"home ss3", kEsc + "OH", {"key home|"}},
      {"shift+home", kEsc + "[1;2H", {"key shift+home|"}},
      {"end F", kEsc + "[F", {"key end|"}},
      {"end 4~", kEsc + "[4~", {"key end|"}},
      {"end 8~", kEsc + "[8~", {"key end|"}},
      {"end ss3", kEsc + "OF", {"key end|"}},
      {"delete", kEsc + "[3~", {"key delete|"}},
      {"insert", kEsc + "[2~", {"key insert|"}},
      {"f1 ss3", kEsc + "OP", {"key f1|"}},
      {"f2 ss3", kEsc + "OQ", {"key f2|"}},
      {"f3 ss3", kEsc + "OR", {"key f3|"}},
      {"f4 ss3", kEsc + "OS", {"key f4|"}},
      {"ctrl+f1", kEsc + "[1;5P", {"key ctrl+f1|"}},
      {"f1 tilde", kEsc + "[11~", {"key f1|"}},
      {"f1 linux", kEsc + "[[A", {"key f1|"}},
      {"f5 linux", kEsc + "[[E", {"key f5|"}},
      {"f5", kEsc + "[15~", {"key f5|"}},
      {"f6", kEsc + "[17~", {"key f6|"}},
      {"f7", kEsc + "[18~", {"key f7|"}},
      {"f8", kEsc + "[19~", {"key f8|"}},
      {"f9", kEsc + "[20~", {"key f9|"}},
      {"f10", kEsc + "[21~", {"key f10|"}},
      {"f11", kEsc + "[23~", {"key f11|"}},
      {"f12", kEsc + "[24~", {"key f12|"}},
      {"shift+f12", kEsc + "[24;2~", {"key shift+f12|"}},
      {"shift+tab", kEsc + "[Z", {"key shift+tab|"}},
      {"ss3 with modifier", kEsc + "O5P", {"key ctrl+f1|"}},
      {"keypad enter", kEsc + "OM", {"key enter|"}},
      {"keypad digit", kEsc + "Op", {"key 0|0"}},
      // kitty keyboard protocol and modifyOtherKeys.
      {"kitty enter", kEsc + "[13u", {"key enter|"}},
      {"kitty shift+enter", kEsc + "[13;2u", {"key shift+enter|"}},
      {"kitty alt+enter", kEsc + "[13;3u", {"key alt+enter|"}},
      {"kitty tab", kEsc + "[9u", {"key tab|"}},
      {"kitty esc", kEsc + "[27u", {"key esc|"}},
      {"kitty backspace", kEsc + "[127u", {"key backspace|"}},
      {"kitty ctrl+m", kEsc + "[109;5u", {"key ctrl+m|"}},
      {"kitty ctrl+j", kEsc + "[106;5u", {"key ctrl+j|"}},
      {"kitty ctrl+shift+a", kEsc + "[97;6u", {"key ctrl+shift+a|"}},
      {"kitty shift+a", kEsc + "[97;2u", {"key A|A"}},
      {"kitty shifted key field", kEsc + "[49:33;2u", {"key !|!"}},
      {"kitty repeat", kEsc + "[97;1:2u", {"key a|a"}},
      {"kitty release dropped", kEsc + "[97;1:3u", {}},
      {"kitty arrow release dropped", kEsc + "[1;1:3A", {}},
      {"kitty text field ignored", kEsc + "[97;5;97u", {"key ctrl+a|"}},
      {"kitty ctrl+space", kEsc + "[32;5u", {"key ctrl+space|"}},
      {"kitty keypad enter", kEsc + "[57414u", {"key enter|"}},
      {"kitty modifier alone", kEsc + "[57441;2u", {}},
      {"kitty non-ascii", kEsc + "[233u", {"key é|é"}},
      {"kitty surrogate dropped", kEsc + "[55296u", {}},
      {"modifyOtherKeys ctrl+m", kEsc + "[27;5;109~", {"key ctrl+m|"}},
      {"modifyOtherKeys shift+enter", kEsc + "[27;2;13~", {"key shift+enter|"}},
      {"modifyOtherKeys alt+enter", kEsc + "[27;3;13~", {"key alt+enter|"}},
      {"modifyOtherKeys ctrl+shift+enter", kEsc + "[27;6;13~", {"key ctrl+shift+enter|"}},
      {"modifyOtherKeys ctrl+j", kEsc + "[27;5;106~", {"key ctrl+j|"}},
      {"modifyOtherKeys ctrl+c", kEsc + "[27;5;99~", {"key ctrl+c|"}},
      {"modifyOtherKeys shift+tab", kEsc + "[27;2;9~", {"key shift+tab|"}},
      {"modifyOtherKeys alt+a", kEsc + "[27;3;97~", {"key alt+a|"}},
      {"formatOtherKeys shift+enter", kEsc + "[13;2u", {"key shift+enter|"}},
      {"mode report: alternate scroll set", kEsc + "[?1007;1$y", {"mode 1007=1"}},
      {"mode report: alternate scroll reset", kEsc + "[?1007;2$y", {"mode 1007=2"}},
      {"other intermediates stay invalid", kEsc + "[?1007;1#y", {}},
      {"protocol reply", kEsc + "[?31u", {"kbd 31"}},
      {"protocol reply zero", kEsc + "[?0u", {"kbd 0"}},
      // F2 as each keyboard mode sends it, and Ctrl+G (kitty reports it by code point).
      {"f2 rxvt", kEsc + "[12~", {"key f2|"}},
      {"f2 kitty", kEsc + "[Q", {"key f2|"}},
      {"ctrl+f2 kitty", kEsc + "[1;5Q", {"key ctrl+f2|"}},
      {"f2 linux", kEsc + "[[B", {"key f2|"}},
      {"ctrl+g legacy", "\x07", {"key ctrl+g|"}},
      {"ctrl+g kitty", kEsc + "[103;5u", {"key ctrl+g|"}},
      // Focus reports (mode 1004); with parameters they are not focus reports.
      {"focus in", kEsc + "[I", {"focus in"}},
      {"focus out", kEsc + "[O", {"focus out"}},
      {"focus out then key", kEsc + "[Ox", {"focus out", "key x|x"}},
      {"focus with a parameter", kEsc + "[1I", {}},
      // SGR mouse.
      {"press", kEsc + "[<0;1;1M", {"mouse 0,0 left press"}},
      {"release", kEsc + "[<0;10;5m", {"mouse 9,4 left release"}},
      {"middle", kEsc + "[<1;3;4M", {"mouse 2,3 middle press"}},
      {"right", kEsc + "[<2;3;4M", {"mouse 2,3 right press"}},
      {"drag", kEsc + "[<32;3;4M", {"mouse 2,3 left motion"}},
      {"hover", kEsc + "[<35;3;4M", {"mouse 2,3 none motion"}},
      {"wheel up", kEsc + "[<64;3;4M", {"mouse 2,3 wheelup press"}},
      {"wheel down", kEsc + "[<65;3;4M", {"mouse 2,3 wheeldown press"}},
      {"wheel left", kEsc + "[<66;3;4M", {"mouse 2,3 wheelleft press"}},
      {"wheel right", kEsc + "[<67;3;4M", {"mouse 2,3 wheelright press"}},
      {"mouse mods", kEsc + "[<28;1;1M", {"mouse 0,0 left press ctrl alt shift"}},
      {"zero column", kEsc + "[<0;0;1M", {}},
      {"zero row", kEsc + "[<0;1;0M", {}},
      {"missing column", kEsc + "[<0;;1M", {}},
      {"missing row", kEsc + "[<0;1M", {}},
      {"huge coordinate saturates", kEsc + "[<0;99999999999;1M", {"mouse 9999998,0 left press"}},
      {"x10 mouse", kEsc + "[M !!", {"mouse 0,0 left press"}},
      // Bracketed paste.
      {"paste", kEsc + "[200~hello world" + kEsc + "[201~", {"paste hello world"}},
      {"paste line breaks", kEsc + "[200~a\r\nb\rc\nd\r" + kEsc + "[201~", {"paste a\nb\nc\nd\n"}},
      {"paste invalid utf8", kEsc + "[200~\xffx" + kEsc + "[201~", {"paste " + kFffd + "x"}},
      {"paste keeps escapes", kEsc + "[200~a" + kEsc + "[Ab" + kEsc + "[201~", {"paste a" + kEsc + "[Ab"}},
      {"empty paste", kEsc + "[200~" + kEsc + "[201~", {"paste "}},
      {"paste then keys",
       "x" + kEsc + "[200~é" + kEsc + "[201~" + kEsc + "[A",
       {"key x|x", "paste é", "key up|"}},
      {"stray paste end", kEsc + "[201~z", {"key z|z"}},
      // OSC 11 and other strings.
      {"bg 4 digits bel", kEsc + "]11;rgb:ffff/8080/0000\a", {"bg 255,128,0"}},
      {"bg 2 digits st", kEsc + "]11;rgb:ff/80/00" + kEsc + "\\", {"bg 255,128,0"}},
      {"bg 1 digit", kEsc + "]11;rgb:f/8/0\a", {"bg 255,136,0"}},
      {"bg 3 digits", kEsc + "]11;rgb:fff/800/000\a", {"bg 255,128,0"}},
      {"bg mixed case", kEsc + "]11;rgb:1E1E/1e1e/2E2E\a", {"bg 30,30,46"}},
      {"bg malformed", kEsc + "]11;rgb:zz/00/00\ax", {"key x|x"}},
      {"bg too many digits", kEsc + "]11;rgb:fffff/0/0\ax", {"key x|x"}},
      {"other osc skipped", kEsc + "]52;c;aGk=\ax", {"key x|x"}},
      {"dcs skipped", kEsc + "P1$r0m" + kEsc + "\\x", {"key x|x"}},
      {"apc skipped", kEsc + "_Gi=1;OK" + kEsc + "\\x", {"key x|x"}},
      {"osc cut by escape", kEsc + "]11;rgb" + kEsc + "[A", {"key up|"}},
      // Unknown sequences are skipped whole.
      {"device attributes", kEsc + "[?1;2cx", {"key x|x"}},
      {"mode report", kEsc + "[?2026;2$yx", {"mode 2026=2", "key x|x"}},
      {"focus in then key", kEsc + "[Ix", {"focus in", "key x|x"}},
      {"unknown tilde", kEsc + "[99~x", {"key x|x"}},
      {"csi cut by control", kEsc + "[1;\rx", {"key enter|", "key x|x"}},
      {"mixed",
       "a" + kEsc + "[Ab" + kEsc + "[<0;2;2M",
       {"key a|a", "key up|", "key b|b", "mouse 1,1 left press"}},
  };
  return kCases;
}

TEST(InputReader, DecodesInOneRead) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(readAll({c.input}), c.want);
  }
}

// The cut runs from 1 to size - 1, so neither read is empty and one-byte inputs have nothing to
// split. Both reads carry the same time, so the reader has to hold the first part rather than
// resolve it early.
TEST(InputReader, DecodesWhenSplitAtEveryByte) {
  for (const auto& c : cases()) {
    for (std::size_t cut = 1; cut < c.input.size(); ++cut) {
      SCOPED_TRACE(std::string(c.name) + " cut at " + std::to_string(cut));
      EXPECT_EQ(readAll({c.input.substr(0, cut), c.input.substr(cut)}), c.want);
    }
  }
}

TEST(InputReader, DecodesByteByByte) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> reads;
    // Building the string from a count and a character keeps a NUL byte, which a C string would
    // lose.
    for (char ch : c.input) reads.emplace_back(1, ch);
    EXPECT_EQ(readAll(reads), c.want);
  }
}

// A cluster is one key when it arrives in one read; split across reads, its parts arrive as
// keys of their own but no text is lost.
TEST(InputReader, GraphemeClusters) {
  const struct {
    const char* name;
    std::string input;
  } kClusters[] = {
      {"combining acute", "e\xCC\x81"},
      {"skin tone", "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD"},
      {"flag", "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7"},
      {"zwj family", "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9"},
  };
  for (const auto& c : kClusters) {
    SCOPED_TRACE(c.name);
    // The added "x" shows that the cluster ends where it should and does not swallow the next key.
    EXPECT_EQ(readAll({c.input + "x"}),
              (std::vector<std::string>{"key " + c.input + "|" + c.input, "key x|x"}));
    // Cuts may fall inside a code point as well as between two. There is no expire() call, so the
    // second read alone must bring out all the text.
    for (std::size_t cut = 1; cut < c.input.size(); ++cut) {
      InputReader r;
      std::string text;
      for (const auto& part : {c.input.substr(0, cut), c.input.substr(cut)})
        for (const auto& ev : r.feed(part, Clock::time_point{})) text += std::get<KeyMsg>(ev).text;
      EXPECT_EQ(text, c.input) << "cut at " << cut;
    }
  }
}

TEST(DecodeInput, StatusAndConsumed) {
  const struct {
    const char* name;
    std::string input;
    DecodeStatus status;
    // Bytes the caller must drop from the front. NeedMore gives 0, so the same bytes are tried
    // again once more arrive. Invalid covers the whole bad sequence but not the "x" behind it: ESC
    // "[?1;2c" is 7 bytes. An endless sequence is given up after 256 bytes. A paste counts raw
    // bytes, not the converted text: 6 for the start marker, 4 for "a\r\nb" and 6 for the end
    // marker make 16.
    std::size_t consumed;
    std::string event;  // empty: none
  } kCases[] = {
      {"empty", "", DecodeStatus::NeedMore, 0, ""},
      {"lone esc", kEsc, DecodeStatus::NeedMore, 0, ""},
      {"csi prefix", kEsc + "[1;5", DecodeStatus::NeedMore, 0, ""},
      {"ss3 prefix", kEsc + "O", DecodeStatus::NeedMore, 0, ""},
      {"utf8 prefix", "\xe6\x97", DecodeStatus::NeedMore, 0, ""},
      {"osc prefix", kEsc + "]11;rgb:ff", DecodeStatus::NeedMore, 0, ""},
      {"osc st prefix", kEsc + "]11;rgb:ff/ff/ff" + kEsc, DecodeStatus::NeedMore, 0, ""},
      {"x10 prefix", kEsc + "[M !", DecodeStatus::NeedMore, 0, ""},
      {"first key only", "a" + kEsc, DecodeStatus::Complete, 1, "key a|a"},
      {"key then more", kEsc + "[Ax", DecodeStatus::Complete, 3, "key up|"},
      {"unknown csi", kEsc + "[?1;2cx", DecodeStatus::Invalid, 7, ""},
      {"intermediate", kEsc + "[1;2$yx", DecodeStatus::Invalid, 7, ""},
      {"bad mouse", kEsc + "[<0;0;1Mx", DecodeStatus::Invalid, 9, ""},
      {"foreign osc", kEsc + "]0;title\ax", DecodeStatus::Invalid, 10, ""},
      {"overlong csi", kEsc + "[" + std::string(300, '1'), DecodeStatus::Invalid, 256, ""},
      {"paste incomplete", kEsc + "[200~abc" + kEsc + "[201", DecodeStatus::NeedMore, 0, ""},
      {"paste whole", kEsc + "[200~a\r\nb" + kEsc + "[201~x", DecodeStatus::Complete, 16, "paste a\nb"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const Decoded d = decodeInput(c.input);
    EXPECT_EQ(d.status, c.status);
    EXPECT_EQ(d.consumed, c.consumed);
    // Reads the event only when there is one; NeedMore and Invalid leave it empty.
    EXPECT_EQ(d.event ? describe(*d.event) : "", c.event);
  }
}

TEST(InputReader, LoneEscWaitsForItsDeadline) {
  InputReader r;
  const Clock::time_point t0{1s};
  EXPECT_TRUE(r.feed(kEsc, t0).empty());
  ASSERT_TRUE(r.deadline());
  EXPECT_EQ(*r.deadline(), t0 + 25ms);
  // One millisecond early must change nothing, and the deadline itself already counts as passed.
  // Were the ESC given out sooner, the rest of a slowly arriving arrow key would turn into typed
  // text.
  EXPECT_TRUE(r.expire(t0 + 24ms).empty());
  EXPECT_EQ(r.pending(), 1u);
  EXPECT_EQ(describeAll(r.expire(t0 + 25ms)), std::vector<std::string>{"key esc|"});
  EXPECT_FALSE(r.deadline());
  EXPECT_EQ(r.pending(), 0u);
}

TEST(InputReader, EachByteRestartsTheWait) {
  InputReader r;
  const Clock::time_point t0{1s};
  r.feed(kEsc, t0);
  // The new bytes move the deadline from 25 ms to 20 + 25 = 45 ms. The expire() at 30 ms lies past
  // the old deadline and before the new one, so it must leave the partial sequence alone for "5A"
  // to complete it.
  EXPECT_TRUE(r.feed("[1;", t0 + 20ms).empty());
  EXPECT_EQ(*r.deadline(), t0 + 45ms);
  EXPECT_TRUE(r.expire(t0 + 30ms).empty());
  EXPECT_EQ(describeAll(r.feed("5A", t0 + 40ms)), std::vector<std::string>{"key ctrl+up|"});
  EXPECT_FALSE(r.deadline());
}

TEST(InputReader, NoDeadlineWithoutPartialInput) {
  InputReader r;
  // Both the letters and the arrow key are complete, so nothing is held back, and a late expire()
  // has nothing to give out.
  r.feed("abc" + kEsc + "[A", Clock::time_point{});
  EXPECT_FALSE(r.deadline());
  EXPECT_TRUE(r.expire(Clock::time_point{} + 1h).empty());
}

TEST(InputReader, PartialSequencesResolveOnTimeout) {
  // After a timeout a bare introducer counts as Alt plus that character, and text behind a DCS
  // introducer comes out as keys. A mouse report or colour reply that was cut off is dropped
  // instead, since its digits would otherwise be typed into the prompt.
  const Case kCases[] = {
      {"csi introducer", kEsc + "[", {"key alt+[|"}},
      {"osc introducer", kEsc + "]", {"key alt+]|"}},
      {"ss3 introducer", kEsc + "O", {"key alt+O|"}},
      {"dcs introducer then text", kEsc + "Pab", {"key alt+P|", "key a|a", "key b|b"}},
      {"cut-off report dropped", kEsc + "[<0;12", {}},
      {"cut-off osc dropped", kEsc + "]11;rgb:ff", {}},
      {"keys before the partial", "ab" + kEsc, {"key a|a", "key b|b", "key esc|"}},
      {"esc esc csi", kEsc + kEsc + "[", {"key esc|", "key alt+[|"}},
      {"alt with unfinished utf8", kEsc + "\xe6", {"key alt+" + kFffd + "|"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(readAll({c.input}), c.want);
  }
}

TEST(InputReader, PasteNeverTimesOut) {
  InputReader r;
  const Clock::time_point t0{};
  EXPECT_TRUE(r.feed(kEsc + "[200~first line\r\n", t0).empty());
  // An open paste sets no deadline. If it timed out, the rest of the text would arrive as keys,
  // and a carriage return in it would act as Enter.
  EXPECT_FALSE(r.deadline());
  EXPECT_TRUE(r.expire(t0 + 1h).empty());
  EXPECT_TRUE(r.feed(kEsc + "[20", t0 + 2h).empty());  // a prefix of the end marker
  EXPECT_FALSE(r.deadline());
  // The end marker is recognised across the two reads, and no part of it leaks into the text. The
  // CR LF pair has become one line feed.
  EXPECT_EQ(describeAll(r.feed("1~", t0 + 3h)), std::vector<std::string>{"paste first line\n"});
}

// Builds just over 1 MiB of text with CR LF line ends, and beside it the text expected after
// conversion. The non-ASCII letters also let read boundaries fall inside a code point.
TEST(InputReader, LargePasteInSmallReads) {
  std::string body, want;
  for (int i = 0; body.size() < (1 << 20); ++i) {
    const std::string line = "line " + std::to_string(i) + " ünïcödé";
    body += line + "\r\n";
    want += line + "\n";
  }
  // The "z" shows that the paste stops at its marker and that normal decoding resumes right after
  // it.
  const std::string wire = kEsc + "[200~" + body + kEsc + "[201~" + "z";
  // Odd read sizes put the end marker across read boundaries at different offsets.
  for (std::size_t readSize : {4096u, 4093u, 1u << 20}) {
    SCOPED_TRACE(readSize);
    InputReader r;
    std::vector<InputEvent> evs;
    for (std::size_t off = 0; off < wire.size(); off += readSize)
      for (auto& ev : r.feed(std::string_view(wire).substr(off, readSize), Clock::time_point{}))
        evs.push_back(ev);
    // One paste and one key: however many reads it takes, the paste must not come out in pieces.
    ASSERT_EQ(evs.size(), 2u);
    EXPECT_EQ(std::get<PasteMsg>(evs[0]).text, want);
    EXPECT_EQ(describe(evs[1]), "key z|z");
    EXPECT_EQ(r.pending(), 0u);
  }
  // The wire ends with the 6-byte marker and "z". The eight cuts therefore fall inside the last CR
  // LF, just before the marker, at each of the 5 places inside it, and between it and the "z".
  for (std::size_t cut = wire.size() - 8; cut < wire.size(); ++cut) {
    SCOPED_TRACE(cut);
    EXPECT_EQ(readAll({wire.substr(0, cut), wire.substr(cut)}).size(), 2u);
  }
}

// A sequence that never ends is dropped without buffering it, and what follows it decodes.
TEST(InputReader, OverlongSequencesAreBoundedAndSkipped) {
  // The skipped part runs to the sequence's own end: the "A" that closes the long CSI is dropped
  // with it. A control byte such as "\r" cuts the CSI short and still counts as a key.
  const Case kCases[] = {
      {"csi", kEsc + "[" + std::string(5000, '1') + "Ax", {"key x|x"}},
      {"csi cut by control", kEsc + "[" + std::string(5000, ';') + "\rx", {"key enter|", "key x|x"}},
      {"osc bel", kEsc + "]0;" + std::string(100000, 'a') + "\ax", {"key x|x"}},
      {"osc st", kEsc + "]0;" + std::string(100000, 'a') + kEsc + "\\x", {"key x|x"}},
      {"dcs", kEsc + "P" + std::string(100000, 'a') + kEsc + "\\x", {"key x|x"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(readAll({c.input}), c.want);
    // The second pass feeds 100 bytes at a time without calling expire(), so the events must come
    // from the reads alone.
    InputReader r;
    std::vector<std::string> got;
    std::size_t maxPending = 0;
    for (std::size_t off = 0; off < c.input.size(); off += 100) {
      for (auto& s : describeAll(r.feed(std::string_view(c.input).substr(off, 100), Clock::time_point{})))
        got.push_back(s);
      maxPending = std::max(maxPending, r.pending());
    }
    EXPECT_EQ(got, c.want);
    // The tail may reach 4096 bytes plus one read of 100, although the longest inputs exceed
    // 100000 bytes. Raising the reader's limit means raising this bound too.
    EXPECT_LE(maxPending, 4096u + 100u);
  }
}

TEST(InputReader, OverlongSequenceThatStopsArrivingEndsAtTimeout) {
  InputReader r;
  const Clock::time_point t0{};
  // 1000 digits are past the 256-byte limit for a CSI, so the reader is already skipping. It still
  // needs a deadline here, or it would go on swallowing whatever is typed next.
  r.feed(kEsc + "[" + std::string(1000, '1'), t0);
  ASSERT_TRUE(r.deadline());
  EXPECT_TRUE(r.expire(*r.deadline()).empty());
  // After the timeout the skipping is over, so "1" is a typed key again and not one more digit of
  // the dropped sequence.
  EXPECT_EQ(describeAll(r.feed("1x", t0 + 1s)), (std::vector<std::string>{"key 1|1", "key x|x"}));
}

// ASCII only (no clusters to split): however the bytes are chopped into reads, the reader
// must produce the same events, and it must never hold more than a bounded tail.
TEST(InputReader, ChunkingNeverChangesTheResult) {
  // ESC and "[" are repeated to make them more likely, so that many of the random strings form
  // sequences or nearly do.
  static constexpr char kAlphabet[] = "\x1b\x1b\x1b[[[]O;;:0123456789<Mmu~AZaP\\\a\r\x7f?";
  // The fixed seed gives the same inputs on every run, so the round number in a failure is enough
  // to reproduce it.
  std::mt19937 rng(12345);
  for (int round = 0; round < 300; ++round) {
    std::string input;
    const int n = 1 + static_cast<int>(rng() % 300);
    // The size is reduced by 1 to leave out the literal's closing NUL.
    for (int i = 0; i < n; ++i) input.push_back(kAlphabet[rng() % (sizeof kAlphabet - 1)]);
    // About one round in four gets a paste start, which random picks would rarely spell out. The
    // input holds at least one byte, so the modulo is never by zero.
    if (rng() % 4 == 0) input.insert(rng() % input.size(), kEsc + "[200~");
    // The paste may have no end marker, so the check for leftover bytes is turned off for both
    // runs.
    const auto whole = readAll({input}, true);
    std::vector<std::string> reads;
    for (std::size_t off = 0; off < input.size();) {
      // Reads are 1 to 7 bytes long. The last substr() may ask for more than is left and simply
      // gets the rest, and off then passes the end and stops the loop.
      const std::size_t len = 1 + rng() % 7;
      reads.push_back(input.substr(off, len));
      off += len;
    }
    // Both runs feed everything at one instant and expire once at the end, so a difference can
    // come only from where the reads were split.
    ASSERT_EQ(readAll(reads, true), whole) << "round " << round;
  }
}

TEST(InputReader, RandomBytesNeverCrash) {
  std::mt19937 rng(99);
  // One reader serves all rounds, so state left by one chunk, such as an open paste or a half
  // sequence, meets the random bytes of the next.
  InputReader r;
  Clock::time_point t{};
  for (int round = 0; round < 2000; ++round) {
    std::string chunk(1 + rng() % 64, '\0');
    // At least a quarter of the bytes are ESC, so sequences keep starting and being cut off.
    for (auto& ch : chunk) ch = static_cast<char>(rng() % 4 == 0 ? 0x1b : rng());
    t += 1ms;
    // The text is thrown away; the call is there to read the fields of each event, including the
    // button and action used as array indexes.
    for (const auto& ev : r.feed(chunk, t)) (void)describe(ev);
    // About one pending tail in eight is timed out and the rest run on into the next chunk, so
    // both ways of leaving a partial sequence are exercised.
    if (auto d = r.deadline(); d && rng() % 8 == 0) r.expire(*d);
  }
}

}  // namespace
}  // namespace tui
