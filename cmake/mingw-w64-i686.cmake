# Cross build for 32-bit Windows with Debian's mingw-w64 (g++-mingw-w64-i686), for the 32-bit
# host applications that cannot load a 64-bit DLL.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(KVN_MINGW_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
# On 64-bit Windows a 32-bit process gets 4 GB of address space only when it says it can take
# addresses above 2 GB; large sources need them.
string(APPEND CMAKE_EXE_LINKER_FLAGS_INIT " -Wl,--large-address-aware")
string(APPEND CMAKE_SHARED_LINKER_FLAGS_INIT " -Wl,--large-address-aware")
