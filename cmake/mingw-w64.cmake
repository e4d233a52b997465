# What both mingw-w64 toolchain files share; each sets KVN_MINGW_TRIPLET and the processor first.
# Everything from the compiler's runtime is linked in, so the program and the library need no DLL
# beyond the system's own.
set(CMAKE_SYSTEM_NAME Windows)

# The posix thread-model variant keeps the whole C++ thread library available; -static below
# links its winpthread in rather than leaving a DLL dependency.
find_program(CMAKE_C_COMPILER NAMES ${KVN_MINGW_TRIPLET}-gcc-posix ${KVN_MINGW_TRIPLET}-gcc
             REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${KVN_MINGW_TRIPLET}-g++-posix ${KVN_MINGW_TRIPLET}-g++
             REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${KVN_MINGW_TRIPLET}-windres)

# Libraries and headers come from the cross sysroot beside the compiler, never from the host.
get_filename_component(_kvn_mingw_bin "${CMAKE_CXX_COMPILER}" DIRECTORY)
get_filename_component(_kvn_mingw_root "${_kvn_mingw_bin}/../${KVN_MINGW_TRIPLET}" ABSOLUTE)
set(CMAKE_FIND_ROOT_PATH "${_kvn_mingw_root}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(_kvn_static_runtime "-static -static-libgcc -static-libstdc++")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${_kvn_static_runtime}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${_kvn_static_runtime}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${_kvn_static_runtime}")

# What a release build ships carries no symbol tables.
set(CMAKE_EXE_LINKER_FLAGS_RELEASE_INIT "-s")
set(CMAKE_SHARED_LINKER_FLAGS_RELEASE_INIT "-s")
