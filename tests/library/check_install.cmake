# Installs the library's components into a fresh prefix, then builds and runs two hosts against the
# installed files only: one found with find_package(Kvn), one with pkg-config.
# Usage: cmake -DBUILD_DIR= -DCONFIG= -DWORK_DIR= -DCONSUMER_DIR= -DGENERATOR= -DMAKE_PROGRAM=
#              -DC_COMPILER= -DCXX_COMPILER= -DPKG_CONFIG= -DLIBDIR= -DVERSION= -DEXE_SUFFIX=
#              -DHOST_FLAGS= (compiler and linker flags for both hosts)
#              -DHOST= (kvn_host, which loads the library by name) -DREADELF= -DVERSION_MAJOR=
#              -P check_install.cmake
cmake_minimum_required(VERSION 3.25)
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    string(REPLACE ";" " " shown "${ARGN}")
    message(FATAL_ERROR "failed (${status}): ${shown}\n${out}")
  endif()
endfunction()

function(expect_file path expected)
  if(NOT EXISTS "${path}")
    message(FATAL_ERROR "missing: ${path}")
  endif()
  file(READ "${path}" actual HEX)
  string(HEX "${expected}" wanted)
  if(NOT actual STREQUAL wanted)
    message(FATAL_ERROR "${path}: bytes ${actual}, expected ${wanted}")
  endif()
endfunction()

set(prefix "${WORK_DIR}/prefix")
file(REMOVE_RECURSE "${WORK_DIR}")
# What a host runs with, then what it builds with, as the packages libkvn1 and libkvn-dev split
# them.
foreach(component kvn_library kvn_development)
  set(install_args --install "${BUILD_DIR}" --prefix "${prefix}" --component ${component})
  if(CONFIG)
    list(APPEND install_args --config "${CONFIG}")
  endif()
  run("${CMAKE_COMMAND}" ${install_args})
endforeach()
foreach(file include/kvn.h ${LIBDIR}/pkgconfig/kvn.pc ${LIBDIR}/cmake/Kvn/KvnConfig.cmake
             ${LIBDIR}/cmake/Kvn/KvnConfigVersion.cmake)
  if(NOT EXISTS "${prefix}/${file}")
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()

file(STRINGS "${prefix}/${LIBDIR}/cmake/Kvn/KvnConfigVersion.cmake" version_lines
  REGEX "set\\(PACKAGE_VERSION \"${VERSION}\"\\)")
if(NOT version_lines)
  message(FATAL_ERROR "KvnConfigVersion.cmake does not state the version ${VERSION}")
endif()

# The versioned file with the usual links, and the major version in its SONAME.
if(NOT WIN32)
  set(lib "${prefix}/${LIBDIR}")
  set(real "libKvn.so.${VERSION}")
  if(NOT EXISTS "${lib}/${real}" OR IS_SYMLINK "${lib}/${real}")
    message(FATAL_ERROR "not installed as a file: ${real}")
  endif()
  foreach(link_and_target "libKvn.so.${VERSION_MAJOR}=${real}"
                          "libKvn.so=libKvn.so.${VERSION_MAJOR}")
    string(REPLACE "=" ";" pair "${link_and_target}")
    list(GET pair 0 link)
    list(GET pair 1 target)
    if(NOT IS_SYMLINK "${lib}/${link}")
      message(FATAL_ERROR "not a link: ${link}")
    endif()
    file(READ_SYMLINK "${lib}/${link}" actual)
    if(NOT actual STREQUAL target)
      message(FATAL_ERROR "${link} leads to ${actual}, expected ${target}")
    endif()
  endforeach()
  if(READELF)
    execute_process(COMMAND "${READELF}" -d "${lib}/${real}" OUTPUT_VARIABLE dynamic
                    RESULT_VARIABLE status)
    set(soname "\\(SONAME\\)[^\n]*\\[libKvn\\.so\\.${VERSION_MAJOR}\\]")
    if(NOT status EQUAL 0 OR NOT dynamic MATCHES "${soname}")
      message(FATAL_ERROR "${real} lacks the SONAME libKvn.so.${VERSION_MAJOR}:\n${dynamic}")
    endif()
  endif()
endif()

set(base "${WORK_DIR}/base")
file(WRITE "${base}/template/header.html" "H %FILE_NAME% %PAGE_COUNT%\n")
file(WRITE "${base}/template/pageheader.html" "<")
file(WRITE "${base}/template/pagefooter.html" ">\n")
file(WRITE "${base}/template/footer.html" "F\n")
file(WRITE "${WORK_DIR}/source.txt" "y")
set(string_expected "H from String 1\r\n<a<br>b>\r\nF\r\n")
set(run_expected "H source 1\r\n<y>\r\nF\r\n")

if(WIN32)
  set(runtime_env "PATH=${prefix}/bin;$ENV{PATH}")
else()
  set(runtime_env "LD_LIBRARY_PATH=${prefix}/${LIBDIR}")
endif()

# find_package, asking for this version so that the version file is read too.
set(cmake_build "${WORK_DIR}/cmake-consumer")
run("${CMAKE_COMMAND}" -S "${CONSUMER_DIR}" -B "${cmake_build}" -G "${GENERATOR}"
    "-DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}" "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}"
    "-DCMAKE_BUILD_TYPE=${CONFIG}" "-DCMAKE_PREFIX_PATH=${prefix}" "-DKVN_VERSION=${VERSION}"
    "-DCMAKE_CXX_FLAGS=${HOST_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${HOST_FLAGS}")
set(build_args --build "${cmake_build}")
if(CONFIG)
  list(APPEND build_args --config "${CONFIG}")
endif()
run("${CMAKE_COMMAND}" ${build_args})
# No library path in the environment outside Windows: the imported target must be enough.
set(cmake_env "")
if(WIN32)
  set(cmake_env "${runtime_env}")
endif()
run("${CMAKE_COMMAND}" -E env ${cmake_env} "${cmake_build}/bin/kvn_consumer${EXE_SUFFIX}" "${base}"
    "${WORK_DIR}/cmake-string.html" "${WORK_DIR}/source.txt" "${WORK_DIR}/cmake-run.html")
expect_file("${WORK_DIR}/cmake-string.html" "${string_expected}")
expect_file("${WORK_DIR}/cmake-run.html" "${run_expected}")

# pkg-config, searching the installed prefix only.
if(PKG_CONFIG)
  execute_process(COMMAND "${CMAKE_COMMAND}" -E env "PKG_CONFIG_LIBDIR=${prefix}/${LIBDIR}/pkgconfig"
                          "${PKG_CONFIG}" --cflags --libs kvn
    RESULT_VARIABLE status OUTPUT_VARIABLE flags ERROR_VARIABLE errors
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "pkg-config --cflags --libs kvn failed: ${errors}")
  endif()
  separate_arguments(flags NATIVE_COMMAND "${flags}")
  set(pc_consumer "${WORK_DIR}/pc-consumer${EXE_SUFFIX}")
  run("${C_COMPILER}" ${HOST_FLAGS} "${CONSUMER_DIR}/main.c" ${flags} -o "${pc_consumer}")
  execute_process(COMMAND "${CMAKE_COMMAND}" -E env "PKG_CONFIG_LIBDIR=${prefix}/${LIBDIR}/pkgconfig"
                          "${PKG_CONFIG}" --modversion kvn
    OUTPUT_VARIABLE pc_version OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT pc_version STREQUAL "${VERSION}")
    message(FATAL_ERROR "pkg-config gives version '${pc_version}', expected ${VERSION}")
  endif()
  # A host linked with -lKvn needs the major version it was built against.
  if(NOT WIN32 AND READELF)
    execute_process(COMMAND "${READELF}" -d "${pc_consumer}" OUTPUT_VARIABLE dynamic)
    if(NOT dynamic MATCHES "\\(NEEDED\\)[^\n]*\\[libKvn\\.so\\.${VERSION_MAJOR}\\]")
      message(FATAL_ERROR "the host does not need libKvn.so.${VERSION_MAJOR}:\n${dynamic}")
    endif()
  endif()
  run("${CMAKE_COMMAND}" -E env "${runtime_env}" "${pc_consumer}" "${base}"
      "${WORK_DIR}/pc-string.html" "${WORK_DIR}/source.txt" "${WORK_DIR}/pc-run.html")
  expect_file("${WORK_DIR}/pc-string.html" "${string_expected}")
  expect_file("${WORK_DIR}/pc-run.html" "${run_expected}")
endif()

# A host that loads the installed libKvn.so by name through the library path.
if(HOST AND NOT WIN32)
  run("${CMAKE_COMMAND}" -E env "${runtime_env}" "${HOST}" libKvn.so setup "${base}"
      run "${WORK_DIR}/source.txt" "${WORK_DIR}/by-name.html")
  expect_file("${WORK_DIR}/by-name.html" "${run_expected}")
endif()
