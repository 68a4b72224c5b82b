# Debian packages of the install rules' components, by CPack's DEB generator:
#   cmake --build build --target package
# gives libkelmo1 (the shared library and libpomrix), libkelmo-dev (headers, CMake package,
# pkg-config file), kelmo (the command, its manual page, the documents and examples) and
# python3-kelmo, installed under /usr. Each has its copyright file and changelog under
# /usr/share/doc/<package>; the library's has its shlibs and the ldconfig trigger.
# Only for kelmo's own build, not where it is a part of another project (the fuzz build).
if(WIN32 OR NOT CMAKE_SOURCE_DIR STREQUAL PROJECT_SOURCE_DIR)
  return()
endif()

set(KELMO_DEBIAN_VERSION ${PROJECT_VERSION})
set(KELMO_DEB_MAINTAINER "kelmo developers <kelmo@example.org>" CACHE STRING
    "The Maintainer of the Debian packages (name <address>)")
set(KELMO_MAINTAINER "${KELMO_DEB_MAINTAINER}")
set(debian ${CMAKE_BINARY_DIR}/debian)

# The changelog in Debian's form, pointing at the project's own, dated by SOURCE_DATE_EPOCH
# when it is set (a reproducible build) and else by the configure run.
string(TIMESTAMP KELMO_DEBIAN_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(CONFIGURE OUTPUT ${debian}/changelog CONTENT "kelmo (${KELMO_DEBIAN_VERSION}) unstable; urgency=medium

  * Version ${PROJECT_VERSION}; what it changed is in /usr/share/doc/kelmo/CHANGELOG.md.

 -- ${KELMO_MAINTAINER}  ${KELMO_DEBIAN_DATE}
")
file(REMOVE ${debian}/changelog.gz)
execute_process(COMMAND gzip -9nc INPUT_FILE ${debian}/changelog OUTPUT_FILE ${debian}/changelog.gz
                RESULT_VARIABLE zipped)
# The copyright file in Debian's machine-readable form, from LICENSE: its notice, and its terms
# up to the note on the test files, which no package ships.
file(READ LICENSE licence)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" notice "${licence}")
set(holder "${CMAKE_MATCH_1}")
string(REGEX REPLACE "^.*Copyright[^\n]*\n\n" "" terms "${licence}")
string(REGEX REPLACE "\n+---.*$" "" terms "${terms}")
string(STRIP "${terms}" terms)
string(REGEX REPLACE "\n\n" "\n.\n" terms "${terms}")
string(REPLACE "\n" "\n " terms "${terms}")
file(CONFIGURE OUTPUT ${debian}/copyright CONTENT "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: kelmo

Files: *
Copyright: ${holder}
License: Expat
 ${terms}
")
# The command is linked static on purpose (it starts with no dynamic loader): lintian is told.
file(CONFIGURE OUTPUT ${debian}/kelmo.lintian-overrides CONTENT
"kelmo: statically-linked-binary [usr/bin/kelmo]
")

file(CONFIGURE OUTPUT ${debian}/triggers CONTENT "activate-noawait ldconfig
")

# Every package has its copyright file and changelog, which only the packages install.
set(KELMO_DEB_COMPONENTS lib dev command python)
set(KELMO_DEB_NAMES libkelmo1 libkelmo-dev kelmo python3-kelmo)
foreach(component name IN ZIP_LISTS KELMO_DEB_COMPONENTS KELMO_DEB_NAMES)
  string(TOUPPER ${component} upper)
  set(CPACK_DEBIAN_${upper}_PACKAGE_NAME ${name})
  install(FILES ${debian}/copyright ${debian}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${name}
          COMPONENT ${component} EXCLUDE_FROM_ALL)
endforeach()
install(FILES ${debian}/kelmo.lintian-overrides DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
        RENAME kelmo COMPONENT command EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kelmo)
set(CPACK_PACKAGE_VERSION ${KELMO_DEBIAN_VERSION})
set(CPACK_PACKAGE_VENDOR "the kelmo authors")
set(CPACK_PACKAGE_CONTACT "${KELMO_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KELMO_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_PREFIX /usr)
# The install rules see the prefix /usr itself, with the staging directory as DESTDIR: the
# Python package's directory is Debian's, and no ldconfig runs while the packages are made.
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${KELMO_DEB_COMPONENTS})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(exact "(= ${KELMO_DEBIAN_VERSION})")

set(CPACK_DEBIAN_LIB_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_LIB_PACKAGE_CONTROL_EXTRA ${debian}/triggers)
set(CPACK_DEBIAN_LIB_DESCRIPTION "metadata of QuickTime and MPEG-4 files (library)
kelmo reads the descriptive metadata of QuickTime movies and ISO/MPEG-4
files (mov, mp4, m4a, 3gp, ...): dates, titles, artists, the item list, the
Keys of phones and of ffmpeg, and the audio and video figures, walking the
atom tree without decoding.
.
This package has the shared library libkelmo.so.1, with its C and C++
interface and the filter entry points that a document-conversion host
loads, and libpomrix, the host's utility library that it asks for its
buffer size.")

set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libkelmo1 ${exact}")
set(CPACK_DEBIAN_DEV_DESCRIPTION "metadata of QuickTime and MPEG-4 files (development files)
kelmo reads the descriptive metadata of QuickTime movies and ISO/MPEG-4
files.
.
This package has the headers kelmo/kelmo.h (C++) and kelmo/kelmo_c.h (C),
the CMake package (find_package(kelmo), target kelmo::kelmo) and the
pkg-config file kelmo.pc.")

set(CPACK_DEBIAN_COMMAND_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_COMMAND_DESCRIPTION "print the metadata of QuickTime and MPEG-4 files
kelmo reads the descriptive metadata of QuickTime movies and ISO/MPEG-4
files.
.
This package has the command kelmo, which prints it as text, JSON or a
trace of the filter's calls, for files and directory trees, on several
processes at once, with its manual page and examples of the library's use
in C++ and Python.")

set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3 (>= 3.9), libkelmo1 ${exact}")
set(CPACK_DEBIAN_PYTHON_PACKAGE_SUGGESTS "python3-dask, python3-distributed, python3-pandas")
set(CPACK_DEBIAN_PYTHON_DESCRIPTION "metadata of QuickTime and MPEG-4 files (Python 3)
kelmo reads the descriptive metadata of QuickTime movies and ISO/MPEG-4
files.
.
This package has the Python 3 package kelmo over the library's C
interface, and kelmo.dask, which reads directory trees on a Dask cluster.")

include(CPack)
