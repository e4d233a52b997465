# Fails unless the library's dynamic symbol table defines the four exports as functions and
# nothing else. Every defined dynamic symbol counts as ours, whatever its binding (weak, unique,
# data, absolute), because the library brings it into the host's symbol space; only the markers
# some linkers add to every shared object are allowed besides the four.
# Usage: cmake -DNM=<nm> -DLIBRARY=<file> -P check_exports.cmake
cmake_minimum_required(VERSION 3.25)
set(exports Kvn_SetupTemplate Kvn_CleanupTemplate Kvn_Run Kvn_RunString)
set(linker_markers _init _fini __bss_start _edata _end)

execute_process(COMMAND "${NM}" -D --defined-only "${LIBRARY}"
  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIBRARY}: ${errors}")
endif()

string(REPLACE "\n" ";" lines "${listing}")
set(found "")
set(unexpected "")
foreach(line IN LISTS lines)
  if(line STREQUAL "")
    continue()
  endif()
  if(NOT line MATCHES "^([0-9a-fA-F]+ )?([A-Za-z]) ([^ @]+)(@.*)?$")
    list(APPEND unexpected "unreadable line: ${line}")
    continue()
  endif()
  set(type "${CMAKE_MATCH_2}")
  set(name "${CMAKE_MATCH_3}")
  if(name IN_LIST exports AND type STREQUAL "T")
    list(APPEND found "${name}")
  elseif(NOT name IN_LIST linker_markers)
    list(APPEND unexpected "${line}")
  endif()
endforeach()

foreach(name IN LISTS exports)
  if(NOT name IN_LIST found)
    list(APPEND unexpected "missing or not a function: ${name}")
  endif()
endforeach()
if(unexpected)
  list(JOIN unexpected "\n  " shown)
  message(FATAL_ERROR "dynamic symbols of ${LIBRARY} beyond the four exports:\n  ${shown}")
endif()
