// korvane-tui: the command line, the boot phase, then the full-screen surface.
#include "ui/startup/startup.h"

int main(int argc, char** argv) { return ui::runStartup(argc, argv); }
