# Warnings are on for the project's own targets; they are fixed, not silenced.
function(sonavi_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
endfunction()
