// The style sheet. Every global here is constant-initialised (constinit), so it is valid
// before main and before any other translation unit's static initialisers read it.
#include "ui/theme/theme.h"

namespace ui {
namespace {

using tui::Border;
using tui::Color;
using tui::hex;
using tui::Style;

// Colours the palette styles are built from.
struct Slots {
  // These two are the same under every palette: applyPalette passes the fixed text colours here.
  // Slots is filled by position and all members have one type, so a changed order would compile
  // and silently swap colours.
  Color text, subtle;
  Color accent, secondary, success, warning, error, info;
};

// The styles that depend on a Slots value. A new member needs four more places: a line in
// buildPaletteStyles, a global that starts from kStartStyles, an assignment in applyPalette and
// the extern declaration in the header.
struct PaletteStyles {
  Style title, userLabel, overlayTitle, agentLabel, success, warning, error, info, infoBold, warningBold,
      diffAdd, diffDel, composerBox, composerBusyBox, toolBox, infoBox, errorBox, overlayBox, mdHeading1,
      mdHeading2, mdHeading3, mdHeading, mdCode, mdCodeBar, mdQuoteBar, mdQuote, mdMarker, mdLink, mdTaskDone,
      mdRule, synKeyword, synString, synComment, synNumber, synType, synFunction, synConstant, synOperator,
      synPunctuation, synVariable;
};

// Parsed at compile time. The colours and styles that no palette changes are built from these
// constants; this one and the next also go into kStart.
constexpr Color kText = hex("#C0CAF5");
constexpr Color kTextSubtle = hex("#9AA5CE");
constexpr Color kTextMuted = hex("#565F89");
// Same value as the muted text but a constant of its own, so borders and muted text can be changed
// separately.
constexpr Color kBorder = hex("#565F89");
constexpr Color kSurface = hex("#1A1E28");
constexpr Color kCanvas = hex("#13161D");
constexpr Color kSurfaceRaised = hex("#22262F");
constexpr Color kHighlight = hex("#2D3139");
// Comments in code: muted, yet 4.5:1 against the canvas (the muted text colour is not).
constexpr Color kComment = hex("#7A83A8");

// Being constexpr, this one function serves both the compile-time start styles and the run-time
// rebuild in applyPalette, so the two cannot drift apart. Each style begins again from the const
// empty style, so nothing carries over from the line before.
constexpr PaletteStyles buildPaletteStyles(const Slots& c) {
  const Style none;
  PaletteStyles s;
  s.title = none.foreground(c.accent).bold();
  s.userLabel = none.foreground(c.accent).bold();
  s.overlayTitle = none.foreground(c.accent).bold();
  s.agentLabel = none.foreground(c.secondary).bold();
  s.success = none.foreground(c.success);
  s.warning = none.foreground(c.warning);
  s.error = none.foreground(c.error);
  s.info = none.foreground(c.info);
  s.infoBold = none.foreground(c.info).bold();
  s.warningBold = none.foreground(c.warning).bold();
  s.diffAdd = none.foreground(c.success);
  s.diffDel = none.foreground(c.error);
  // The idle and busy composer boxes differ only in border colour; padding and border kind match,
  // so swapping one for the other does not shift the text inside.
  s.composerBox = none.foreground(c.text).padding(0, 1).border(Border::Rounded, c.accent);
  s.composerBusyBox = none.foreground(c.text).padding(0, 1).border(Border::Rounded, c.warning);
  s.toolBox = none.foreground(c.secondary).padding(0, 1).border(Border::Rounded, c.secondary);
  // Unlike the tool and error boxes, whose text takes the border's colour, this one keeps its text
  // in the subtle colour and lets only the border carry the palette.
  s.infoBox = none.foreground(c.subtle).padding(0, 1).border(Border::Rounded, c.info);
  s.errorBox = none.foreground(c.error).padding(0, 1).border(Border::Rounded, c.error);
  s.overlayBox = none.foreground(c.text).padding(1, 2).border(Border::Rounded, c.accent);
  s.mdHeading1 = none.foreground(c.accent).bold();
  s.mdHeading2 = none.foreground(c.secondary).bold();
  s.mdHeading3 = none.foreground(c.info).bold();
  // Built from the text colour, so this heading looks the same in every palette, while the three
  // above follow it.
  s.mdHeading = none.foreground(c.text).bold();
  s.mdCode = none.foreground(c.warning);
  s.mdCodeBar = none.foreground(c.secondary);
  s.mdQuoteBar = none.foreground(c.info);
  s.mdQuote = none.foreground(c.subtle).italic();
  s.mdMarker = none.foreground(c.secondary);
  s.mdLink = none.foreground(c.info).underline();
  s.mdTaskDone = none.foreground(c.success);
  // Taken from the constant and not from a slot: the rule stays the same in every palette, and a
  // change to the colorBorder global would not reach it.
  s.mdRule = none.foreground(kBorder);
  // Code: keywords, strings, numbers and comments apart from each other in every palette (the
  // Minimal palette's greys too: strings and numbers take its status colours), all bright
  // enough for the dark surface and the canvas painted on light terminals.
  s.synKeyword = none.foreground(c.accent).bold();
  s.synString = none.foreground(c.success);
  // The comment colour is a constant too, so only the italics and this fixed grey-blue mark
  // comments, whatever the palette.
  s.synComment = none.foreground(kComment).italic();
  s.synNumber = none.foreground(c.warning);
  s.synType = none.foreground(c.info);
  s.synFunction = none.foreground(c.info).bold();
  // Shares its colour with numbers, and italics tell the two apart; functions and types above
  // share one in the same way and differ by bold.
  s.synConstant = none.foreground(c.warning).italic();
  s.synOperator = none.foreground(c.subtle);
  s.synPunctuation = none.foreground(c.subtle);
  s.synVariable = none.foreground(c.text);
  return s;
}

// The default palette ("Rezi Aurora") until ApplyPalette runs.
constexpr Slots kStart{kText,          kTextSubtle,    hex("#00f5d4"), hex("#8b5cf6"),
                       hex("#22c55e"), hex("#f59e0b"), hex("#f43f5e"), hex("#60a5fa")};
// Must be a constant expression, because the constinit globals below copy their first values from
// it.
constexpr PaletteStyles kStartStyles = buildPaletteStyles(kStart);

// The empty base for the fixed styles below, as the local one is inside buildPaletteStyles.
constexpr Style kNone;

// Stays 0 while the start palette is in use. It is a plain integer without locking, so it relies
// on applyPalette and its readers running on the same thread.
uint64_t generation = 0;

}  // namespace

// constinit only demands a constant initialiser and does not make the variable const: these remain
// writable, and an initialiser that needs run-time work fails to compile.
constinit Color colorSurface = kSurface;
constinit Color colorCanvas = kCanvas;
constinit Color colorSurfaceRaised = kSurfaceRaised;
constinit Color colorHighlight = kHighlight;
constinit Color colorBorder = kBorder;
constinit Color colorText = kText;
constinit Color colorTextSubtle = kTextSubtle;
constinit Color colorTextMuted = kTextMuted;
// From here the colours start from kStart, the same source as kStartStyles, so single colours and
// ready-made styles agree before the first applyPalette.
constinit Color colorAccent = kStart.accent;
constinit Color colorSecondary = kStart.secondary;
constinit Color colorSuccess = kStart.success;
constinit Color colorWarning = kStart.warning;
constinit Color colorError = kStart.error;
constinit Color colorInfo = kStart.info;

// This group is built from the constants and applyPalette leaves it alone. Each style holds the
// colour it was built with, so assigning to colorText later would not change styleText.
constinit Style styleText = kNone.foreground(kText);
constinit Style styleMuted = kNone.foreground(kTextMuted);
constinit Style styleSectionTitle = kNone.foreground(kTextMuted);
constinit Style styleSubtle = kNone.foreground(kTextSubtle);
constinit Style styleBlur = kNone.foreground(kBorder).faint();
constinit Style styleHeaderBar = kNone.foreground(kText).background(kSurface).bold().padding(0, 1);
constinit Style styleFooterBar = kNone.foreground(kTextMuted).background(kSurfaceRaised).padding(0, 1);
// Has no padding of its own, unlike the header and footer bars above.
constinit Style styleSelectedRow = kNone.foreground(kText).background(kHighlight).bold();
constinit Style styleStreamBox = kNone.foreground(kText).padding(0, 1).border(Border::Square, kBorder);
constinit Style styleSidebarBox = kNone.foreground(kTextSubtle).padding(0, 1).border(Border::Square, kBorder);

// Each global here must name the same member as its assignment in applyPalette. A mismatch would
// stay hidden until the first palette change, when the style would suddenly take another role's
// look.
constinit Style styleTitle = kStartStyles.title;
constinit Style styleUserLabel = kStartStyles.userLabel;
constinit Style styleOverlayTitle = kStartStyles.overlayTitle;
constinit Style styleAgentLabel = kStartStyles.agentLabel;
constinit Style styleSuccess = kStartStyles.success;
constinit Style styleWarning = kStartStyles.warning;
constinit Style styleError = kStartStyles.error;
constinit Style styleInfo = kStartStyles.info;
constinit Style styleInfoBold = kStartStyles.infoBold;
constinit Style styleWarningBold = kStartStyles.warningBold;
constinit Style styleDiffAdd = kStartStyles.diffAdd;
constinit Style styleDiffDel = kStartStyles.diffDel;
constinit Style styleComposerBox = kStartStyles.composerBox;
constinit Style styleComposerBusyBox = kStartStyles.composerBusyBox;
constinit Style styleToolBox = kStartStyles.toolBox;
constinit Style styleInfoBox = kStartStyles.infoBox;
constinit Style styleErrorBox = kStartStyles.errorBox;
constinit Style styleOverlayBox = kStartStyles.overlayBox;
constinit Style styleMdHeading1 = kStartStyles.mdHeading1;
constinit Style styleMdHeading2 = kStartStyles.mdHeading2;
constinit Style styleMdHeading3 = kStartStyles.mdHeading3;
constinit Style styleMdHeading = kStartStyles.mdHeading;
constinit Style styleMdCode = kStartStyles.mdCode;
constinit Style styleMdCodeBar = kStartStyles.mdCodeBar;
constinit Style styleMdQuoteBar = kStartStyles.mdQuoteBar;
constinit Style styleMdQuote = kStartStyles.mdQuote;
constinit Style styleMdMarker = kStartStyles.mdMarker;
constinit Style styleMdLink = kStartStyles.mdLink;
constinit Style styleMdTaskDone = kStartStyles.mdTaskDone;
constinit Style styleMdRule = kStartStyles.mdRule;
constinit Style styleSyntaxKeyword = kStartStyles.synKeyword;
constinit Style styleSyntaxString = kStartStyles.synString;
constinit Style styleSyntaxComment = kStartStyles.synComment;
constinit Style styleSyntaxNumber = kStartStyles.synNumber;
constinit Style styleSyntaxType = kStartStyles.synType;
constinit Style styleSyntaxFunction = kStartStyles.synFunction;
constinit Style styleSyntaxConstant = kStartStyles.synConstant;
constinit Style styleSyntaxOperator = kStartStyles.synOperator;
constinit Style styleSyntaxPunctuation = kStartStyles.synPunctuation;
constinit Style styleSyntaxVariable = kStartStyles.synVariable;

// Sets the colour globals first, since the rebuild below reads them back, then replaces every
// palette style and last moves the generation on.
void applyPalette(Palette p) {
  colorAccent = p.accent;
  colorSecondary = p.secondary;
  colorSuccess = p.success;
  colorWarning = p.warning;
  colorError = p.error;
  colorInfo = p.info;
  // The complete set is built in a local before any style global is touched. The arguments follow
  // the member order of Slots: text and subtle first, then the six palette colours.
  const PaletteStyles s = buildPaletteStyles(Slots{colorText, colorTextSubtle, colorAccent, colorSecondary,
                                                   colorSuccess, colorWarning, colorError, colorInfo});
  // The globals are separate objects, so each is copied by name. One left out would keep the start
  // palette's colours after a switch.
  styleTitle = s.title;
  styleUserLabel = s.userLabel;
  styleOverlayTitle = s.overlayTitle;
  styleAgentLabel = s.agentLabel;
  styleSuccess = s.success;
  styleWarning = s.warning;
  styleError = s.error;
  styleInfo = s.info;
  styleInfoBold = s.infoBold;
  styleWarningBold = s.warningBold;
  styleDiffAdd = s.diffAdd;
  styleDiffDel = s.diffDel;
  styleComposerBox = s.composerBox;
  styleComposerBusyBox = s.composerBusyBox;
  styleToolBox = s.toolBox;
  styleInfoBox = s.infoBox;
  styleErrorBox = s.errorBox;
  styleOverlayBox = s.overlayBox;
  styleMdHeading1 = s.mdHeading1;
  styleMdHeading2 = s.mdHeading2;
  styleMdHeading3 = s.mdHeading3;
  styleMdHeading = s.mdHeading;
  styleMdCode = s.mdCode;
  styleMdCodeBar = s.mdCodeBar;
  styleMdQuoteBar = s.mdQuoteBar;
  styleMdQuote = s.mdQuote;
  styleMdMarker = s.mdMarker;
  styleMdLink = s.mdLink;
  styleMdTaskDone = s.mdTaskDone;
  styleMdRule = s.mdRule;
  styleSyntaxKeyword = s.synKeyword;
  styleSyntaxString = s.synString;
  styleSyntaxComment = s.synComment;
  styleSyntaxNumber = s.synNumber;
  styleSyntaxType = s.synType;
  styleSyntaxFunction = s.synFunction;
  styleSyntaxConstant = s.synConstant;
  styleSyntaxOperator = s.synOperator;
  styleSyntaxPunctuation = s.synPunctuation;
  styleSyntaxVariable = s.synVariable;
  // Counts up after all styles are in place, so text rendered under the new number uses the new
  // styles. Applying the same palette again also counts, which merely makes caches render once
  // more.
  ++generation;
}

// Callers store this number beside rendered text and compare for equality: a different number
// means the text was drawn with older styles.
uint64_t paletteGeneration() { return generation; }

}  // namespace ui
