# Warnings for our own targets. Third-party headers come in as system includes.
function(coffrel_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wshadow -Wcast-align -Wnull-dereference -Wformat=2
    -Werror=return-type
    $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor -Woverloaded-virtual>)
endfunction()

# A shared library of ours: hidden visibility, a generated export header
# (<name>_export.h, macro <NAME>_EXPORT) and warnings on.
function(coffrel_shared_library target)
  add_library(${target} SHARED ${ARGN})
  string(TOUPPER ${target} upper)
  generate_export_header(${target} BASE_NAME ${upper}
    EXPORT_FILE_NAME ${CMAKE_CURRENT_BINARY_DIR}/${target}_export.h)
  target_include_directories(${target} PUBLIC
    ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_BINARY_DIR})
  coffrel_warnings(${target})
endfunction()
