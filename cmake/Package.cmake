# The Debian packages, built by CPack from a release build:
#   cmake --build --preset release --target package   (or make package)
# gives one .deb per install component (cmake/Install.cmake) in
# build/release/, split the way Debian splits a library, so that each
# package holds what its name says and a headless machine needs no Qt:
#   libthinning-filter1     the plug-in (named after its SONAME)
#   libthinning-filter-dev  the header, the .so link, CMake and pkg-config files,
#                           the example host
#   thinning-filter         thin, its manual page, the Python package
#   thinning-filter-dialog  the settings dialog module (Qt)
# each with the copyright and changelog files Debian wants. Dependencies come
# from the shared libraries the binaries use, and on the plug-in of the same
# version.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME thinning-filter)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The thinning filter developers")
set(CPACK_PACKAGE_CONTACT "The thinning filter developers <thinning-filter@example.org>")
# Each package's description starts with its own synopsis line: CPack would
# put CPACK_PACKAGE_DESCRIPTION_SUMMARY in front of every one, so it stays unset.
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(THINNING_DEB_VERSION ${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE})
set(THINNING_DEB_LIBRARY libthinning-filter${THINNING_SOVERSION})
set(THINNING_DEB_SAME_LIBRARY "${THINNING_DEB_LIBRARY} (= ${THINNING_DEB_VERSION})")
set(THINNING_DEB_ABOUT
  "Thins the shapes of one-bit images down to their skeletons, lines one pixel
wide, pass after pass, on one processor core or on all of them.")

set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME ${THINNING_DEB_LIBRARY})
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_LIBRARY_DESCRIPTION "thinning plug-in for binary images
${THINNING_DEB_ABOUT}
.
This package holds the plug-in, libthinning-filter.so.${THINNING_SOVERSION}, which image
applications load with dlopen and call through the C entry points of
thinning_filter.h. Its settings dialog is in thinning-filter-dialog; without
it the plug-in works the same, and a host that asks for the dialog is told
that it is not installed.")
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SUGGESTS "thinning-filter-dialog")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libthinning-filter-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS ${THINNING_DEB_SAME_LIBRARY})
set(CPACK_DEBIAN_DEV_DESCRIPTION "thinning plug-in for binary images (development files)
${THINNING_DEB_ABOUT}
.
This package holds the header thinning_filter.h, the CMake package
ThinningFilter, the pkg-config file thinning-filter.pc and an example host
in C that thins a PBM image through the entry points.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME thinning-filter)
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS ${THINNING_DEB_SAME_LIBRARY})
set(CPACK_DEBIAN_TOOLS_DESCRIPTION "thinning plug-in for binary images, and the thin command
${THINNING_DEB_ABOUT}
.
The thin command reads PNG, TIFF, JPEG and Netpbm images and writes their
skeletons; the Python package thinning thins NumPy arrays and batches of
files on a Dask cluster.")

set(CPACK_DEBIAN_DIALOG_PACKAGE_NAME thinning-filter-dialog)
set(CPACK_DEBIAN_DIALOG_PACKAGE_DEPENDS ${THINNING_DEB_SAME_LIBRARY})
set(CPACK_DEBIAN_DIALOG_DESCRIPTION "settings dialog of the thinning plug-in (Qt)
${THINNING_DEB_ABOUT}
.
This package holds the plug-in's settings dialog and message box, built
with Qt 6 Widgets, which the plug-in loads when a host asks for the dialog.")

# The plug-in is a shared library in the library path: its package declares
# it (shlibs, written here rather than by CPack, which would also list the
# Python extension module) and has dpkg refresh the loader's cache through
# libc's ldconfig trigger. CPack would add postinst and postrm scripts that
# call ldconfig for such libraries, which only repeat what the trigger does
# (and which Debian no longer wants); scripts of the package's own keep
# them out.
set(debian ${PROJECT_BINARY_DIR}/debian)
file(WRITE ${debian}/library/shlibs
  "libthinning-filter ${THINNING_SOVERSION} ${THINNING_DEB_LIBRARY} (>= ${THINNING_DEB_VERSION})\n")
file(WRITE ${debian}/library/triggers "activate-noawait ldconfig\n")
foreach(script postinst postrm)
  file(WRITE ${debian}/library/${script}
    "#!/bin/sh\n# The loader's cache is refreshed by the ldconfig trigger.\nset -e\nexit 0\n")
  file(CHMOD ${debian}/library/${script} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
    GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endforeach()
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA
  ${debian}/library/shlibs ${debian}/library/triggers ${debian}/library/postinst ${debian}/library/postrm)
# Python writes byte code (__pycache__) beside the modules when root imports
# them; those files are no package's, so removal and purge take them away,
# and the package's folders with them.
foreach(script prerm postrm)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/debian-${script}.in ${debian}/tools/${script} @ONLY
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endforeach()
set(CPACK_DEBIAN_TOOLS_PACKAGE_CONTROL_EXTRA ${debian}/tools/prerm ${debian}/tools/postrm)

# Documentation: the README in every install; Debian's copyright file (the
# licence in Debian's format) and changelog in every package's doc folder.
set(THINNING_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/${CPACK_PACKAGE_NAME})
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${THINNING_DOC_DIR} COMPONENT tools)

file(READ ${PROJECT_SOURCE_DIR}/LICENSE license_text)
string(STRIP "${license_text}" license_text)
string(REGEX REPLACE "\n[ \t]*\n" "\n.\n" license_text "${license_text}")
string(REPLACE "\n" "\n " THINNING_DEB_LICENSE " ${license_text}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian-copyright.in ${PROJECT_BINARY_DIR}/debian/copyright @ONLY)
string(TIMESTAMP THINNING_DEB_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian-changelog.in ${PROJECT_BINARY_DIR}/debian/changelog @ONLY)
find_program(THINNING_GZIP gzip REQUIRED)

# Whether the Python package is built is known only once every folder is
# read; so CPack writes its configuration then.
function(thinning_configure_package)
  get_property(python_version GLOBAL PROPERTY THINNING_PYTHON_VERSION)
  set(THINNING_PACKAGE_PYTHON OFF)
  if(python_version)
    set(THINNING_PACKAGE_PYTHON ON)
    # The extension module is built for one Python version. Python is not
    # needed for the plug-in or thin, so it is recommended, not required.
    string(REPLACE "." ";" python_parts "${python_version}")
    list(GET python_parts 0 python_major)
    list(GET python_parts 1 python_minor)
    math(EXPR python_next "${python_minor} + 1")
    set(CPACK_DEBIAN_TOOLS_PACKAGE_RECOMMENDS
      "python${python_major} (>= ${python_version}), python${python_major} (<< ${python_major}.${python_next}), python3-numpy")
    set(CPACK_DEBIAN_TOOLS_PACKAGE_SUGGESTS "python3-distributed, thinning-filter-dialog")
    # The Python package's plug-in: a link from Debian's Python folder to the
    # packaged library.
    file(RELATIVE_PATH THINNING_DEB_PYTHON_TO_LIBDIR /usr/lib/python3/dist-packages/thinning
      /usr/${CMAKE_INSTALL_LIBDIR})
    string(REGEX REPLACE "/$" "" THINNING_DEB_PYTHON_TO_LIBDIR "${THINNING_DEB_PYTHON_TO_LIBDIR}")
  endif()
  set(CPACK_COMPONENTS_ALL library dev tools)
  set(THINNING_DEB_COMPONENTS "library=${THINNING_DEB_LIBRARY};dev=libthinning-filter-dev;tools=thinning-filter")
  if(TARGET thinning-filter-dialog)
    list(APPEND CPACK_COMPONENTS_ALL dialog)
    list(APPEND THINNING_DEB_COMPONENTS "dialog=thinning-filter-dialog")
  else()
    message(STATUS "The Debian packages leave out thinning-filter-dialog: the dialog module "
      "is not built (see above)")
  endif()
  if(NOT THINNING_PACKAGE_PYTHON)
    message(STATUS "The Debian package thinning-filter carries no Python package: it is not "
      "built (see above)")
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/cmake/DebianStaging.cmake.in ${PROJECT_BINARY_DIR}/debian/DebianStaging.cmake
    @ONLY)
  set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_BINARY_DIR}/debian/DebianStaging.cmake)
  include(CPack)
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL thinning_configure_package)
