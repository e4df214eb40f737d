# coffrel_library(<name> NAMESPACES <ns>... [AUTOMOC] [C_SYMBOLS <glob>...] [INTERNAL <name>...]
#                 [EMBED <object library>...] [PUBLIC_LIBS <target>...] [PRIVATE_LIBS <target>...])
#
# One library of ours as two targets over the same objects:
#   <name>_internal  a static library of position-independent objects, compiled hidden with
#                    warnings on. The library's folders add their files to it (target_sources);
#                    its tests link it, and so reach internals the shared library does not export.
#   <name>           the shared library made of those objects, for every other consumer. It
#                    exports the declarations marked <NAME>_EXPORT (generated <name>_export.h)
#                    inside the C++ namespaces given, and the C functions matching C_SYMBOLS. A
#                    linker version script keeps everything else, such as instantiations of the
#                    standard library's and Qt's templates, out of its dynamic symbol table.
# INTERNAL:     classes, members or functions of the namespaces (fully qualified) that stay inside
#               the library; the export check fails when one of their symbols is exported.
# EMBED:        object libraries whose objects become part of both (a source shared by two
#               libraries, each exporting it).
# PUBLIC_LIBS:  what the public headers need (given to consumers of both targets).
# PRIVATE_LIBS: what only the implementation needs.
# A test never links both targets: each holds its own copy of every object and static.
# The shared library's face is recorded with coffrel_face for the tests' export check.
function(coffrel_library name)
  cmake_parse_arguments(L "AUTOMOC" ""
                        "NAMESPACES;C_SYMBOLS;INTERNAL;EMBED;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  if(NOT L_NAMESPACES)
    message(FATAL_ERROR "coffrel_library(${name}): NAMESPACES is required")
  endif()

  add_library(${name}_internal STATIC)
  target_include_directories(${name}_internal PUBLIC
    ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_BINARY_DIR})
  target_link_libraries(${name}_internal PUBLIC ${L_PUBLIC_LIBS} PRIVATE ${L_PRIVATE_LIBS})
  coffrel_warnings(${name}_internal)
  if(L_AUTOMOC)
    set_target_properties(${name}_internal PROPERTIES AUTOMOC ON)
  endif()

  set(embedded)
  foreach(object_library ${L_EMBED})
    target_link_libraries(${name}_internal PRIVATE ${object_library})
    list(APPEND embedded $<TARGET_OBJECTS:${object_library}>)
  endforeach()

  add_library(${name} SHARED $<TARGET_OBJECTS:${name}_internal> ${embedded})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_BINARY_DIR})
  # The archive brings the private link dependencies; its objects are all in already.
  target_link_libraries(${name} PUBLIC ${L_PUBLIC_LIBS} PRIVATE ${name}_internal)

  string(TOUPPER ${name} upper)
  generate_export_header(${name} BASE_NAME ${upper}
    EXPORT_FILE_NAME ${CMAKE_CURRENT_BINARY_DIR}/${name}_export.h)

  set(COFFREL_EXPORTED_SYMBOLS "")
  foreach(ns ${L_NAMESPACES})
    # Unquoted globs: a quoted name would be matched literally. `?` stands for the space.
    foreach(form "${ns}::*" "typeinfo?for?${ns}::*" "typeinfo?name?for?${ns}::*"
                 "vtable?for?${ns}::*" "VTT?for?${ns}::*" "non-virtual?thunk?to?${ns}::*"
                 "virtual?thunk?to?${ns}::*")
      string(APPEND COFFREL_EXPORTED_SYMBOLS "      ${form};\n")
    endforeach()
  endforeach()
  set(COFFREL_EXPORTED_C_SYMBOLS "")
  foreach(glob ${L_C_SYMBOLS})
    string(APPEND COFFREL_EXPORTED_C_SYMBOLS "    ${glob};\n")
  endforeach()
  set(map ${CMAKE_CURRENT_BINARY_DIR}/${name}.map)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/exports.map.in ${map} @ONLY)
  target_link_options(${name} PRIVATE -Wl,--version-script=${map})
  set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${map})
  coffrel_face(${name} NAMESPACES ${L_NAMESPACES} C_SYMBOLS ${L_C_SYMBOLS}
               INTERNAL ${L_INTERNAL})
endfunction()

# coffrel_face(<shared library> NAMESPACES <ns>... [C_SYMBOLS <glob>...] [INTERNAL <name>...])
#
# Records what a shared library of ours exports: the C++ namespaces and the C functions of its
# face, and the classes and functions of those namespaces that it must not export. The tests
# (tests/CMakeLists.txt) check each recorded library's dynamic symbols against it with
# scripts/check-exports.py.
function(coffrel_face target)
  cmake_parse_arguments(F "" "" "NAMESPACES;C_SYMBOLS;INTERNAL" ${ARGN})
  set_target_properties(${target} PROPERTIES
    COFFREL_FACE_NAMESPACES "${F_NAMESPACES}"
    COFFREL_FACE_C_SYMBOLS "${F_C_SYMBOLS}"
    COFFREL_FACE_INTERNAL "${F_INTERNAL}")
  set_property(GLOBAL APPEND PROPERTY COFFREL_SHARED_LIBRARIES ${target})
endfunction()
