#pragma once
// The overlay record: at most one boxed panel over the screen (pickers, help, the agent's
// dialogs, the diff viewer, background work). The zero record means closed.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/protocol.h"
#include "ui/clock.h"

namespace ui {

enum overlayKind {
  overlayNone = 0,
  overlayHelp = 1,
  overlayPicker = 2,
  overlayApproval = 3,
  overlayClarify = 4,
  overlayDiff = 5,
  overlayTasks = 6,
};

// Title of a list target ("models" → "MODEL ROUTE", ...); none for targets without one.
std::optional<std::string> overlayTitle(const std::string& target);

// Rows of pickers, questions and the tasks list for a terminal H lines high.
int pickerHeight(int H);
// Command rows the help overlay draws while its view is still unset.
int helpHeight(int H);

struct overlay {
  overlayKind kind = overlayNone;
  std::string title;
  std::string target;
  std::vector<core::ListItem> items;
  int cursor = 0;
  std::string filter;
  int scroll = 0;
  int view = 0;
  std::string requestID;
  std::string question;
  std::string toolName;
  nlohmann::json params;
  TimePoint deadline{};
  bool approve = false;
  std::string diffPath;
  std::string diffBody;
  int diffTop = 0;

  bool open() const { return kind != overlayNone; }
  void close() { *this = overlay{}; }
  std::vector<core::ListItem> visible() const;
  void moveCursor(int delta);
  void syncScroll(int rows);
  std::optional<core::ListItem> selected() const;
  int window(int defaultRows) const { return view >= 1 ? view : defaultRows; }
  // The box for a W×H screen; empty when closed.
  std::string render(int W, int H) const;
};

// One row per palette, the current one marked active.
std::vector<core::ListItem> themeItems(const std::string& current);
// Lays `box` centred over `screen` (W×H).
std::string overlayOver(const std::string& screen, const std::string& box, int W, int H);

}  // namespace ui
