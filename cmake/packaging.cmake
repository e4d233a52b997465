# The release files, made with CPack from the install components: on Linux the Debian packages
# korvane, libkvn1 and libkvn-dev; in a Windows build one zip with the program, its templates and
# the DLL. tools/release runs every step.
set(CPACK_PACKAGE_NAME korvane)
set(CPACK_PACKAGE_VENDOR "The Korvane developers")
set(KVN_PACKAGE_MAINTAINER "The Korvane developers <korvane@example.org>"
    CACHE STRING "The maintainer named in the Debian packages")
set(CPACK_PACKAGE_CONTACT "${KVN_PACKAGE_MAINTAINER}")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_THREADS 0)

if(WIN32)
  # The zip a user unpacks anywhere: the 32-bit one says so in its name.
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(CPACK_PACKAGE_FILE_NAME Korvane-${PROJECT_VERSION}-win32)
  else()
    set(CPACK_PACKAGE_FILE_NAME Korvane-${PROJECT_VERSION}-win64)
  endif()
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Converts text-picture collections into HTML pages")
  set(CPACK_GENERATOR ZIP)
  set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
  set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
  set(CPACK_COMPONENTS_ALL korvane kvn_library)
  include(CPack)
  return()
endif()

# Debian: packages split as Debian splits a library, dependencies found by dpkg-shlibdeps.
option(KVN_DEBIAN_DOCS "Install the copyright and changelog.Debian.gz of each Debian package" OFF)
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL korvane kvn_library kvn_development)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# A shlibs file in libkvn1, so that dpkg-shlibdeps of a host finds which package has libKvn.so.1.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_STRIP_FILES ON)
# The pkg-config file is written at install time from the install prefix, which must then be
# /usr rather than the staging folder.
set(CPACK_SET_DESTDIR ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)

set(CPACK_DEBIAN_KORVANE_PACKAGE_NAME korvane)
set(CPACK_DEBIAN_KORVANE_PACKAGE_SECTION text)
set(CPACK_DEBIAN_KORVANE_DESCRIPTION
"converter of text-picture collections into HTML pages
Korvane turns collections of text pictures (character art) kept in plain-text
collection files into HTML pages, one page per collection, with every picture
framed by editable templates. It reads the common collection layouts, decodes
code page 932, UTF-16LE and UTF-8 sources, and converts files side by side.
.
This package holds the command-line program Korvane, its default templates,
its manual page and its bash completion.")

set(CPACK_DEBIAN_KVN_LIBRARY_PACKAGE_NAME libkvn1)
set(CPACK_DEBIAN_KVN_LIBRARY_PACKAGE_SECTION libs)
# The loader's cache is renewed by dpkg's ldconfig trigger rather than by maintainer scripts.
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/debian/library_triggers.cmake)
set(CPACK_DEBIAN_KVN_LIBRARY_DESCRIPTION
"library that converts text-picture collections into HTML pages
libKvn offers the conversion of Korvane to host applications through four C
functions: load the page templates, convert a collection file, and convert a
text held in memory.
.
This package holds the shared library.")

set(CPACK_DEBIAN_KVN_DEVELOPMENT_PACKAGE_NAME libkvn-dev)
set(CPACK_DEBIAN_KVN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_KVN_DEVELOPMENT_DEPENDS kvn_library)
set(CPACK_DEBIAN_KVN_DEVELOPMENT_DESCRIPTION
"library that converts text-picture collections into HTML pages (development)
libKvn offers the conversion of Korvane to host applications through four C
functions: load the page templates, convert a collection file, and convert a
text held in memory.
.
This package holds the header kvn.h, the link libKvn.so, and the pkg-config
and CMake package files.")

include(CPack)
# lintian then reports no error; the warnings left: initial-upload-closes-no-bugs (the packages
# are not uploaded to Debian, so no bug asks for them), and national-encoding for the default
# templates, which are code page 932 like the pages they frame.

# Each package carries its copyright and the Debian changelog, made from CHANGELOG.md; the
# program's package the upstream changelog too.
if(NOT KVN_DEBIAN_DOCS)
  return()
endif()
find_program(KVN_GZIP gzip REQUIRED)
set(kvn_debian_dir ${PROJECT_BINARY_DIR}/debian)
add_custom_command(OUTPUT ${kvn_debian_dir}/changelog.Debian.gz ${kvn_debian_dir}/changelog.gz
  COMMAND ${CMAKE_COMMAND} -DCHANGELOG=${PROJECT_SOURCE_DIR}/CHANGELOG.md
          -DVERSION=${PROJECT_VERSION} -DRELEASE=${CPACK_DEBIAN_PACKAGE_RELEASE}
          -DMAINTAINER=${KVN_PACKAGE_MAINTAINER} -DOUTPUT=${kvn_debian_dir}/changelog.Debian
          -P ${PROJECT_SOURCE_DIR}/cmake/debian/changelog.cmake
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${kvn_debian_dir}/changelog
  COMMAND ${KVN_GZIP} -9nf ${kvn_debian_dir}/changelog.Debian ${kvn_debian_dir}/changelog
  DEPENDS ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${PROJECT_SOURCE_DIR}/cmake/debian/changelog.cmake
  VERBATIM)
add_custom_target(kvn_debian_docs ALL
  DEPENDS ${kvn_debian_dir}/changelog.Debian.gz ${kvn_debian_dir}/changelog.gz)
foreach(component IN ITEMS korvane kvn_library kvn_development)
  string(TOUPPER ${component} upper)
  install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/copyright ${kvn_debian_dir}/changelog.Debian.gz
          DESTINATION share/doc/${CPACK_DEBIAN_${upper}_PACKAGE_NAME} COMPONENT ${component})
endforeach()
install(FILES ${kvn_debian_dir}/changelog.gz DESTINATION share/doc/korvane COMPONENT korvane)
