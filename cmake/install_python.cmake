# Installs the Python package kelmo, run by `cmake --install`: decides there, not when the build
# was configured, which directory the package goes to, by asking the interpreter that will
# import it. That is $KELMO_PYTHON when set, else the prefix's own python3 (a virtual
# environment's, or /usr/bin/python3 for /usr), else Debian's /usr/bin/python3, which also
# searches /usr/local, else the first python3 on PATH. Then writes _location.py, the library's
# path relative to the package, so that the tree can be moved.
#
# Takes KELMO_PACKAGE_SOURCE, KELMO_PACKAGE_VERSION_FILE, KELMO_PYTHON_DIR (may be empty),
# KELMO_LIBRARY_DIR, KELMO_LIBRARY_NAME and KELMO_GENERATED_DIR (where _location.py is written);
# CMAKE_INSTALL_PREFIX is the install's prefix.
set(prefix "${CMAKE_INSTALL_PREFIX}")
set(python_dir "${KELMO_PYTHON_DIR}")
if(python_dir STREQUAL "")
  if(DEFINED ENV{KELMO_PYTHON} AND NOT "$ENV{KELMO_PYTHON}" STREQUAL "")
    set(interpreter "$ENV{KELMO_PYTHON}")
  else()
    unset(interpreter)
    find_program(interpreter NAMES python3 PATHS "${prefix}/bin" /usr/bin NO_DEFAULT_PATH
                 NO_CACHE)
  endif()
  if(NOT interpreter)
    find_program(interpreter NAMES python3 NO_CACHE)
  endif()
  if(interpreter)
    # Debian's interpreter searches lib/python3/dist-packages under /usr, for every version, and
    # lib/python3.X/dist-packages under other prefixes; the others lib/python3.X/site-packages.
    execute_process(
      COMMAND "${interpreter}" -c "import sys
debian = any(path.endswith('dist-packages') for path in sys.path)
if debian and sys.argv[1] == '/usr':
    print('lib/python3/dist-packages')
else:
    print('lib/python%d.%d/%s' % (sys.version_info[0], sys.version_info[1],
                                  'dist-packages' if debian else 'site-packages'))" "${prefix}"
      OUTPUT_VARIABLE python_dir OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE asked)
    if(NOT asked EQUAL 0)
      set(python_dir "")
    endif()
  endif()
  if(python_dir STREQUAL "")
    set(python_dir lib/python3/dist-packages)
    message(WARNING "No python3 answered; the Python package kelmo goes to ${prefix}/${python_dir}")
  else()
    message(STATUS "The Python package kelmo, for ${interpreter}: ${prefix}/${python_dir}")
  endif()
endif()
cmake_path(ABSOLUTE_PATH python_dir BASE_DIRECTORY "${prefix}" NORMALIZE)
cmake_path(ABSOLUTE_PATH KELMO_LIBRARY_DIR BASE_DIRECTORY "${prefix}" NORMALIZE
           OUTPUT_VARIABLE library_dir)

file(INSTALL "${KELMO_PACKAGE_SOURCE}" DESTINATION "${python_dir}"
     FILES_MATCHING PATTERN "*.py" PATTERN "py.typed" PATTERN "__pycache__" EXCLUDE)
file(RELATIVE_PATH package_to_library "${python_dir}/kelmo" "${library_dir}")
string(REGEX REPLACE "/$" "" package_to_library "${package_to_library}")
set(generated "${KELMO_GENERATED_DIR}")
file(WRITE "${generated}/_location.py"
"# Written by the install rules: libkelmo's path relative to this package.
LIBRARY = \"${package_to_library}/${KELMO_LIBRARY_NAME}\"
")
file(INSTALL "${generated}/_location.py" "${KELMO_PACKAGE_VERSION_FILE}"
     DESTINATION "${python_dir}/kelmo")
