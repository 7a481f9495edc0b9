# Strict warnings for Pebbler's own targets (not for generated or third-party code).
function(pebbler_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
endfunction()
