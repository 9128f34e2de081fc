# Cross-building for 64-bit Windows with Debian's g++-mingw-w64-x86-64-posix,
# for hosts whose Wine can run 64-bit programs only; the programs run under
# Wine's 64-bit loader. The 32-bit build (mingw-i686.cmake) stays the
# reference: it is the card's own platform.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(QVR_MINGW_TRIPLET x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)
