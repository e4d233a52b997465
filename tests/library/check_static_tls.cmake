# Fails where the library reaches thread storage of its own through __tls_get_addr, or keeps more
# of it than a host can spare. glibc makes that storage for each thread at its first use and ends
# the process where memory has run out by then, so the library keeps its thread storage in the
# threads' static block (core/static_tls.h), which has a few hundred bytes to spare for libraries
# loaded at run time. Storage of the C++ runtime, which the library's threads take on as they
# start, is not the library's own and may be reached that way.
# Usage: cmake -DREADELF=<readelf> -DLIBRARY=<file> -P check_static_tls.cmake
cmake_minimum_required(VERSION 3.25)

execute_process(COMMAND "${READELF}" -rW "${LIBRARY}"
  OUTPUT_VARIABLE relocations ERROR_VARIABLE errors RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${READELF} -r failed on ${LIBRARY}: ${errors}")
endif()
string(REPLACE "\n" ";" lines "${relocations}")
set(own "")
foreach(line IN LISTS lines)
  # A module relocation without a symbol names the library's own thread storage.
  if(line MATCHES "R_[A-Z0-9_]*(DTPMOD|TLSDESC)[A-Z0-9_]*[ ]+[0-9a-fA-F]*$")
    list(APPEND own "${line}")
  endif()
endforeach()
if(own)
  list(JOIN own "\n  " shown)
  message(FATAL_ERROR "${LIBRARY} reaches thread storage of its own at first use:\n  ${shown}")
endif()

execute_process(COMMAND "${READELF}" -lW "${LIBRARY}"
  OUTPUT_VARIABLE headers ERROR_VARIABLE errors RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${READELF} -l failed on ${LIBRARY}: ${errors}")
endif()
if(headers MATCHES "\n *TLS +0x[0-9a-fA-F]+ +0x[0-9a-fA-F]+ +0x[0-9a-fA-F]+ +0x[0-9a-fA-F]+ +(0x[0-9a-fA-F]+)")
  math(EXPR size "${CMAKE_MATCH_1}")
  if(size GREATER 384)
    message(FATAL_ERROR "${LIBRARY} keeps ${size} bytes of thread storage; at most 384 fit beside a host's")
  endif()
endif()
