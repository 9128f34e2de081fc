# Wine for the Windows build's programs: the loader of the build's own
# architecture, Wine's 32-bit one (/usr/lib/wine/wine) for the x86 build and
# its 64-bit one (/usr/lib/wine/wine64) for the x64 build. Debian's `wine`
# command always starts the 32-bit loader when it is installed, so the build
# tree gets a folder of its own, wine-bin/, whose `wine` (and `wine-stable`,
# which Debian's wineboot, winepath and msiexec start) runs the right one.
# Scripts put that folder first in PATH; ctest runs programs through
# QVR_WINE, the `wine` in it.
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64")
  set(QVR_WINDOWS_ARCH x64 CACHE INTERNAL "The Windows build's architecture")
  set(QVR_WINE_LOADER_NAME wine64)
  set(QVR_WINE_ARCH win64)
else()
  set(QVR_WINDOWS_ARCH x86 CACHE INTERNAL "The Windows build's architecture")
  set(QVR_WINE_LOADER_NAME wine)
  set(QVR_WINE_ARCH win32)
endif()
find_program(QVR_WINE_LOADER ${QVR_WINE_LOADER_NAME} PATHS /usr/lib/wine NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH
  REQUIRED)

set(QVR_WINE_BIN ${CMAKE_BINARY_DIR}/wine-bin)
set(QVR_WINE ${QVR_WINE_BIN}/wine)
foreach(name wine wine-stable)
  file(CONFIGURE OUTPUT ${QVR_WINE_BIN}/${name} CONTENT [[#!/bin/sh
# Wine's @QVR_WINDOWS_ARCH@ loader for this build tree (cmake/wine.cmake).
export WINEARCH=@QVR_WINE_ARCH@ WINELOADER=@QVR_WINE_LOADER@
exec @QVR_WINE_LOADER@ "$@"
]] @ONLY)
  file(CHMOD ${QVR_WINE_BIN}/${name} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
    WORLD_READ WORLD_EXECUTE)
endforeach()
