# Warnings, -Werror and sanitizers per target, never as global flags.
function(korvane_set_options target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(KORVANE_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  if(KORVANE_SANITIZE)
    target_compile_options(${target} PRIVATE -fsanitize=${KORVANE_SANITIZE} -fno-omit-frame-pointer
                           -fno-sanitize-recover=all)
    target_link_options(${target} PRIVATE -fsanitize=${KORVANE_SANITIZE})
  endif()
endfunction()

# GCC 12 at -O3 (Release) warns -Wrestrict from inside libstdc++'s std::string::_M_replace where
# a one-character literal is joined to or assigned into a std::string ("[" + s, dir = "."):
# GCC bugs 105329 and 105651, false positives. It is turned off for the files that trip it only,
# so the warning still guards the rest of the tree. Source properties hold in the directory that
# sets them: each CMakeLists names its own files (paths relative to it).
function(korvane_without_gcc_105329)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    set_source_files_properties(${ARGN} PROPERTIES COMPILE_OPTIONS -Wno-restrict)
  endif()
endfunction()
korvane_without_gcc_105329(
    src/core/boot.cpp src/core/dial.cpp src/core/process.cpp src/core/recovery.cpp
    src/ui/screen/dashboard.cpp src/ui/text/fit.cpp src/ui/transcript/transcript_render.cpp tools/demo-runtime/agent.cpp)
