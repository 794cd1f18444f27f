// korvane-tui start-up.
#include <cstdio>
#include <cstring>

namespace {
constexpr const char* kVersion = "korvane-tui 3.15.5";
}

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-version") == 0 || std::strcmp(argv[i], "--version") == 0) {
      std::printf("%s\n", kVersion);
      return 0;
    }
  }
  std::fprintf(stderr, "korvane-tui: the interactive surface is not built yet\n");
  return 1;
}
