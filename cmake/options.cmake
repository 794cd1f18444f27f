# Warnings, -Werror and sanitizers per target, never as global flags.
include(CheckCXXSourceCompiles)
set(CMAKE_REQUIRED_FLAGS -gz)
set(CMAKE_REQUIRED_LINK_OPTIONS -gz)
check_cxx_source_compiles("int main() { return 0; }" KORVANE_COMPRESS_DEBUG)
unset(CMAKE_REQUIRED_FLAGS)
unset(CMAKE_REQUIRED_LINK_OPTIONS)
function(korvane_set_options target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  # GCC 12 at -O2/-O3 warns -Wrestrict from inside libstdc++'s std::string::_M_replace wherever
  # a short literal is joined to or assigned into a std::string ("[" + s, dir = "."): GCC bugs
  # 105329 and 105651, false positives fixed in 13. Off for that compiler only, for every target,
  # so no list of files has to follow the tree.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
     AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE -Wno-restrict)
  endif()
  # Debug sections compressed: each test links most of the libraries, so uncompressed debug
  # information makes a build tree several gigabytes, too much for a small CI disk.
  if(KORVANE_COMPRESS_DEBUG)
    target_compile_options(${target} PRIVATE -gz)
    target_link_options(${target} PRIVATE -gz)
  endif()
  if(KORVANE_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  if(KORVANE_SANITIZE)
    target_compile_options(${target} PRIVATE -fsanitize=${KORVANE_SANITIZE} -fno-omit-frame-pointer
                           -fno-sanitize-recover=all)
    target_link_options(${target} PRIVATE -fsanitize=${KORVANE_SANITIZE})
  endif()
endfunction()
