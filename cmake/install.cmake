# What `cmake --install` puts under the prefix: the command, the libraries, the public headers,
# the CMake package (target kelmo::kelmo), the pkg-config file, the man page and the documents.
if(WIN32)
  return()
endif()
include(CMakePackageConfigHelpers)

set(KELMO_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/kelmo)
set(KELMO_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(TARGETS kelmo_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS kelmo pomrix EXPORT kelmoTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY include/kelmo DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT kelmoTargets NAMESPACE kelmo:: DESTINATION ${KELMO_CMAKE_DIR})

configure_package_config_file(cmake/kelmoConfig.cmake.in
  ${CMAKE_BINARY_DIR}/kelmoConfig.cmake INSTALL_DESTINATION ${KELMO_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/kelmoConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/kelmoConfig.cmake ${CMAKE_BINARY_DIR}/kelmoConfigVersion.cmake
  DESTINATION ${KELMO_CMAKE_DIR})

# The pkg-config file finds the prefix from its own place, so the tree can be installed under
# any prefix (cmake --install --prefix) and moved.
file(RELATIVE_PATH KELMO_PC_TO_PREFIX /prefix/${KELMO_PKGCONFIG_DIR} /prefix)
string(REGEX REPLACE "/$" "" KELMO_PC_TO_PREFIX "${KELMO_PC_TO_PREFIX}")
configure_file(cmake/kelmo.pc.in ${CMAKE_BINARY_DIR}/kelmo.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/kelmo.pc DESTINATION ${KELMO_PKGCONFIG_DIR})

install(FILES README.md CHANGELOG.md LICENSE docs/host.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES docs/kelmo.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
