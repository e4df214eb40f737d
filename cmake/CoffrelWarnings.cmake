# Warnings for our own targets. Third-party headers come in as system includes. With
# COFFREL_WERROR every warning of our own code stops the build.
function(coffrel_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wshadow -Wcast-align -Wnull-dereference -Wformat=2
    -Werror=return-type
    $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor -Woverloaded-virtual>
    $<$<BOOL:${COFFREL_WERROR}>:-Werror>)
endfunction()

# A shared library of ours built straight from its sources: hidden visibility, a generated
# export header (<name>_export.h, macro <NAME>_EXPORT) and warnings on. Libraries whose tests
# need more than the exported face use coffrel_library (CoffrelLibrary.cmake) instead.
function(coffrel_shared_library target)
  add_library(${target} SHARED ${ARGN})
  string(TOUPPER ${target} upper)
  generate_export_header(${target} BASE_NAME ${upper}
    EXPORT_FILE_NAME ${CMAKE_CURRENT_BINARY_DIR}/${target}_export.h)
  target_include_directories(${target} PUBLIC
    ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_BINARY_DIR})
  coffrel_warnings(${target})
endfunction()
