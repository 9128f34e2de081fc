# Read by cpack before it builds a package.
if(CPACK_GENERATOR STREQUAL "DEB" AND NOT CPACK_PACKAGING_INSTALL_PREFIX STREQUAL "/usr")
  message(FATAL_ERROR "Debian packages install into /usr: configure the tree with -DCMAKE_INSTALL_PREFIX=/usr "
                      "(this one installs into ${CPACK_PACKAGING_INSTALL_PREFIX})")
endif()
