# Checks that a shared library exports exactly the names that the EXPORTS
# list of a .def file holds: no more, no fewer. An ELF shared object is
# listed with nm, a Windows DLL with objdump. The names that a comment line
# "; Windows only: NAME..." gives are left out of the check of an ELF shared
# object.
#   cmake -DLIBRARY=lib.so -DEXPORTS=lib.def -DNM=nm -DOBJDUMP=objdump -P CheckExports.cmake
cmake_minimum_required(VERSION 3.25)

# The names the .def file lists after EXPORTS.
set(is_dll FALSE)
if(LIBRARY MATCHES "\\.dll$")
  set(is_dll TRUE)
endif()
# A .def comment begins with ";", CMake's list separator: it becomes "#"
# before the text is split into lines.
file(READ ${EXPORTS} def_text)
string(REPLACE ";" "#" def_text "${def_text}")
string(REPLACE "\n" ";" def_lines "${def_text}")
set(wanted)
set(windows_only)
set(in_exports FALSE)
foreach(line IN LISTS def_lines)
  if(line MATCHES "^#[ ]*Windows only:(.*)")
    string(REGEX MATCHALL "[^ \t]+" names "${CMAKE_MATCH_1}")
    list(APPEND windows_only ${names})
  endif()
  string(REGEX REPLACE "#.*" "" line "${line}")
  string(STRIP "${line}" line)
  if(line STREQUAL "EXPORTS")
    set(in_exports TRUE)
  elseif(in_exports AND NOT line STREQUAL "")
    list(APPEND wanted ${line})
  endif()
endforeach()
if(NOT is_dll AND windows_only)
  list(REMOVE_ITEM wanted ${windows_only})
endif()

# The names the library exports.
set(exported)
if(is_dll)
  execute_process(COMMAND ${OBJDUMP} -p ${LIBRARY} OUTPUT_VARIABLE listing COMMAND_ERROR_IS_FATAL ANY)
  # The table of names: "[Ordinal/Name Pointer] Table", then one
  # "[   n] name" line per export.
  string(REGEX REPLACE ".*\\[Ordinal/Name Pointer\\] Table[^\n]*\n" "" table "${listing}")
  string(REGEX MATCHALL "\t\\[ *[0-9]+\\] [^\n]+" rows "${table}")
  foreach(row IN LISTS rows)
    string(REGEX REPLACE "^\t\\[ *[0-9]+\\] " "" name "${row}")
    list(APPEND exported ${name})
  endforeach()
else()
  execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY} OUTPUT_VARIABLE listing
                  COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX MATCHALL "[^\n]+" rows "${listing}")
  foreach(row IN LISTS rows)
    string(REGEX REPLACE ".* " "" name "${row}")
    list(APPEND exported ${name})
  endforeach()
endif()

list(SORT wanted)
list(SORT exported)
if(NOT exported STREQUAL wanted)
  list(JOIN exported " " exported_text)
  list(JOIN wanted " " wanted_text)
  message(FATAL_ERROR "${LIBRARY} exports: ${exported_text}\nbut should export: ${wanted_text}")
endif()
