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
