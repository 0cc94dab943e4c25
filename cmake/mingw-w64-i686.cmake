# The product: the 32-bit Windows DLL, mingw-w64 i686 (posix thread model, static runtime).
set(CMAKE_SYSTEM_PROCESSOR i686)
set(OKAPA_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
