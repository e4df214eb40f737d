# Warnings for our own targets. Third-party headers come in as system includes. With
# COFFREL_WERROR every warning of our own code stops the build.
function(coffrel_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wshadow -Wcast-align -Wnull-dereference -Wformat=2
    -Werror=return-type
    $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor -Woverloaded-virtual>
    $<$<BOOL:${COFFREL_WERROR}>:-Werror>)
endfunction()

