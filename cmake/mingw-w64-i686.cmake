# Cross build for 32-bit Windows with Debian's mingw-w64 (g++-mingw-w64-i686), for the 32-bit
# host applications that cannot load a 64-bit DLL.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(KVN_MINGW_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
