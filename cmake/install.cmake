# What `cmake --install` puts under the prefix: the command, the libraries, the public headers,
# the CMake package (target kelmo::kelmo), the pkg-config file, the man page, the documents
# and examples, and the Python package (python/CMakeLists.txt). Each rule names the component
# of the Debian package it goes into (cmake/package.cmake): lib, dev, command or python.
if(WIN32)
  return()
endif()
include(CMakePackageConfigHelpers)

set(KELMO_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/kelmo)
set(KELMO_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(TARGETS kelmo_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT command)
install(TARGETS kelmo pomrix EXPORT kelmoTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT lib NAMELINK_COMPONENT dev
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT lib)
install(DIRECTORY include/kelmo DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)
install(EXPORT kelmoTargets NAMESPACE kelmo:: DESTINATION ${KELMO_CMAKE_DIR} COMPONENT dev)

configure_package_config_file(cmake/kelmoConfig.cmake.in
  ${CMAKE_BINARY_DIR}/kelmoConfig.cmake INSTALL_DESTINATION ${KELMO_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/kelmoConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/kelmoConfig.cmake ${CMAKE_BINARY_DIR}/kelmoConfigVersion.cmake
  DESTINATION ${KELMO_CMAKE_DIR} COMPONENT dev)

# The pkg-config file finds the prefix from its own place, so the tree can be installed under
# any prefix (cmake --install --prefix) and moved.
file(RELATIVE_PATH KELMO_PC_TO_PREFIX /prefix/${KELMO_PKGCONFIG_DIR} /prefix)
string(REGEX REPLACE "/$" "" KELMO_PC_TO_PREFIX "${KELMO_PC_TO_PREFIX}")
configure_file(cmake/kelmo.pc.in ${CMAKE_BINARY_DIR}/kelmo.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/kelmo.pc DESTINATION ${KELMO_PKGCONFIG_DIR} COMPONENT dev)

install(FILES README.md CHANGELOG.md LICENSE docs/host.md DESTINATION ${CMAKE_INSTALL_DOCDIR}
        COMPONENT command)
install(FILES examples/CMakeLists.txt examples/title_and_date.cpp
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples COMPONENT command)
install(PROGRAMS examples/title_and_date.py DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples
        COMPONENT command)
# The manual page compressed, as Debian's policy asks and man reads it anywhere.
set(manual ${CMAKE_BINARY_DIR}/kelmo.1.gz)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS docs/kelmo.1)
execute_process(COMMAND gzip -9nc INPUT_FILE ${PROJECT_SOURCE_DIR}/docs/kelmo.1 OUTPUT_FILE ${manual}
                RESULT_VARIABLE zipped)
if(NOT zipped EQUAL 0)
  message(FATAL_ERROR "gzip cannot compress docs/kelmo.1")
endif()
install(FILES ${manual} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT command)

# The system's library cache learns of the new library when the install is the system's own: as
# root, straight into a directory the dynamic loader searches (ldconfig lists them). Otherwise
# the install says what to do, as README does.
install(CODE "set(KELMO_INSTALL_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")" COMPONENT lib)
install(CODE [[
  find_program(KELMO_LDCONFIG ldconfig PATHS /sbin /usr/sbin NO_CACHE)
  if(CMAKE_HOST_UNIX AND "$ENV{DESTDIR}" STREQUAL "" AND KELMO_LDCONFIG)
    cmake_path(ABSOLUTE_PATH KELMO_INSTALL_LIBDIR BASE_DIRECTORY "${CMAKE_INSTALL_PREFIX}"
               NORMALIZE OUTPUT_VARIABLE libdir)
    file(REAL_PATH "${libdir}" libdir)
    execute_process(COMMAND "${KELMO_LDCONFIG}" -v -N -X OUTPUT_VARIABLE listed ERROR_QUIET)
    string(REGEX MATCHALL "(^|
)/[^:
]*:" searched "${listed}")
    set(system OFF)
    foreach(dir IN LISTS searched)
      string(REGEX REPLACE "^\n?(.*):$" "\\1" dir "${dir}")
      if(EXISTS "${dir}")
        file(REAL_PATH "${dir}" dir)
        if(dir STREQUAL libdir)
          set(system ON)
        endif()
      endif()
    endforeach()
    execute_process(COMMAND id -u OUTPUT_VARIABLE user OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(system AND user STREQUAL "0")
      message(STATUS "Running ${KELMO_LDCONFIG}")
      execute_process(COMMAND "${KELMO_LDCONFIG}")
    elseif(system)
      message(STATUS "Run ldconfig as root, so that programs find libkelmo.so.1 in ${libdir}")
    else()
      message(STATUS "The dynamic loader does not search ${libdir}: set LD_LIBRARY_PATH, or "
                     "name it in /etc/ld.so.conf.d and run ldconfig as root")
    endif()
  endif()
]] COMPONENT lib)
