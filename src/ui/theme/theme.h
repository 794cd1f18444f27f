#pragma once
// The process-wide style sheet: named colours and ready-made styles every render function
// draws with. The globals are constant-initialised (valid before main), start with the
// default palette's colours, and are changed only by ApplyPalette on the loop thread.
#include <cstdint>

#include "tui/style.h"
#include "ui/theme/palette.h"

namespace ui {

// Fixed colours.
extern tui::Color colorSurface;
// The sheet's own background, painted under everything on light terminals: the header's
// surface family, one step darker so the header bar still stands out.
extern tui::Color colorCanvas;
extern tui::Color colorSurfaceRaised;
extern tui::Color colorHighlight;
extern tui::Color colorBorder;
extern tui::Color colorText;
extern tui::Color colorTextSubtle;
extern tui::Color colorTextMuted;
// Palette-driven colours.
extern tui::Color colorAccent;
extern tui::Color colorSecondary;
extern tui::Color colorSuccess;
extern tui::Color colorWarning;
extern tui::Color colorError;
extern tui::Color colorInfo;

// Fixed styles.
extern tui::Style styleText;
extern tui::Style styleMuted;
extern tui::Style styleSectionTitle;
extern tui::Style styleSubtle;
extern tui::Style styleBlur;
extern tui::Style styleHeaderBar;
extern tui::Style styleFooterBar;
extern tui::Style styleSelectedRow;
extern tui::Style styleStreamBox;
extern tui::Style styleSidebarBox;
// Palette-driven styles (rebuilt by ApplyPalette).
extern tui::Style styleTitle;
extern tui::Style styleUserLabel;
extern tui::Style styleOverlayTitle;
extern tui::Style styleAgentLabel;
extern tui::Style styleSuccess;
extern tui::Style styleWarning;
extern tui::Style styleError;
extern tui::Style styleInfo;
extern tui::Style styleInfoBold;
extern tui::Style styleWarningBold;
extern tui::Style styleDiffAdd;
extern tui::Style styleDiffDel;
extern tui::Style styleComposerBox;
extern tui::Style styleComposerBusyBox;
extern tui::Style styleToolBox;
extern tui::Style styleInfoBox;
extern tui::Style styleErrorBox;
extern tui::Style styleOverlayBox;
// Markdown in replies: headings by level (4 and deeper share one), code spans and blocks, the
// bar beside code and quotes, list markers, links, finished tasks, rules and table lines.
extern tui::Style styleMdHeading1;
extern tui::Style styleMdHeading2;
extern tui::Style styleMdHeading3;
extern tui::Style styleMdHeading;
extern tui::Style styleMdCode;
extern tui::Style styleMdCodeBar;
extern tui::Style styleMdQuoteBar;
extern tui::Style styleMdQuote;
extern tui::Style styleMdMarker;
extern tui::Style styleMdLink;
extern tui::Style styleMdTaskDone;
extern tui::Style styleMdRule;
// Syntax colours in code blocks and diffs, a style per kind of token.
extern tui::Style styleSyntaxKeyword;
extern tui::Style styleSyntaxString;
extern tui::Style styleSyntaxComment;
extern tui::Style styleSyntaxNumber;
extern tui::Style styleSyntaxType;
extern tui::Style styleSyntaxFunction;
extern tui::Style styleSyntaxConstant;
extern tui::Style styleSyntaxOperator;
extern tui::Style styleSyntaxPunctuation;
extern tui::Style styleSyntaxVariable;

// Sets the six palette colours and rebuilds the palette styles (Name and Tertiary unread).
void applyPalette(Palette p);
// Bumped by every ApplyPalette: caches of rendered text key on it.
uint64_t paletteGeneration();

}  // namespace ui
