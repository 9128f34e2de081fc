# What both Windows toolchain files share: mingw-w64's POSIX thread model
# (for std::thread) for the triplet QVR_MINGW_TRIPLET, with libraries and
# headers taken from its folder only. The programs run here under Wine,
# through the emulator that the top-level CMakeLists.txt sets.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${QVR_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QVR_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${QVR_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${QVR_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
