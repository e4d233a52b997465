# Writes the Debian changelog from CHANGELOG.md: one entry per "## X.Y.Z - YYYY-MM-DD" section
# from 1.1.0 on, the first version packaged for Debian, newest first, pointing at the upstream
# changelog for the details.
# Usage: cmake -DCHANGELOG= -DVERSION= -DRELEASE= -DMAINTAINER= -DOUTPUT= -P changelog.cmake
cmake_minimum_required(VERSION 3.25)
file(STRINGS "${CHANGELOG}" headings REGEX "^## [0-9]+\\.[0-9]+\\.[0-9]+ - [0-9-]+$")
if(NOT headings)
  message(FATAL_ERROR "${CHANGELOG} has no section \"## X.Y.Z - YYYY-MM-DD\"")
endif()
list(GET headings 0 newest)
if(NOT newest MATCHES "^## ${VERSION} ")
  message(FATAL_ERROR "the newest section of ${CHANGELOG} is not ${VERSION}: ${newest}")
endif()

set(weekdays Sun Mon Tue Wed Thu Fri Sat)
set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
set(text "")
foreach(heading IN LISTS headings)
  string(REGEX MATCH "^## ([0-9.]+) - ([0-9]+)-([0-9]+)-([0-9]+)$" _ "${heading}")
  set(version ${CMAKE_MATCH_1})
  if(version VERSION_LESS 1.1.0)
    break()
  endif()
  set(year ${CMAKE_MATCH_2})
  math(EXPR month "${CMAKE_MATCH_3}")  # without a leading zero
  math(EXPR day "${CMAKE_MATCH_4}")
  # The weekday by Sakamoto's rule, for the date form the changelog requires.
  set(offsets 0 3 2 5 0 3 5 1 4 6 2 4)
  math(EXPR index "${month} - 1")
  list(GET offsets ${index} offset)
  set(y ${year})
  if(month LESS 3)
    math(EXPR y "${y} - 1")
  endif()
  math(EXPR weekday "(${y} + ${y} / 4 - ${y} / 100 + ${y} / 400 + ${offset} + ${day}) % 7")
  list(GET weekdays ${weekday} weekday_name)
  list(GET months ${index} month_name)
  string(APPEND text "korvane (${version}-${RELEASE}) unstable; urgency=medium\n\n"
    "  * Release ${version}: see the upstream changelog for what it brings.\n\n"
    " -- ${MAINTAINER}  ${weekday_name}, ${day} ${month_name} ${year} 00:00:00 +0000\n\n")
endforeach()
string(STRIP "${text}" text)
file(WRITE "${OUTPUT}" "${text}\n")
