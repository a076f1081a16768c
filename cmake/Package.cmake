# The Debian package, built by CPack from a release build:
#   cmake --build --preset release --target package   (or make package)
# gives build/release/thinning-filter_<version>-1_<arch>.deb with everything
# cmake --install puts in place, installed under /usr, plus the files Debian
# wants of every package (copyright and changelog in the package's doc
# folder). Dependencies come from the shared libraries the binaries use.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME thinning-filter)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The thinning filter developers")
set(CPACK_PACKAGE_CONTACT "The thinning filter developers <thinning-filter@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "thinning plug-in for binary images, and the thin command")
set(CPACK_PACKAGE_DESCRIPTION
  "Thins the shapes of one-bit images down to their skeletons, lines one pixel
wide, pass after pass, on one processor core or on all of them.
.
The plug-in libthinning-filter.so is loaded by image applications with
dlopen and called through the C entry points of its header
thinning_filter.h; CMake and pkg-config files help hosts find both. The thin
command reads PNG, TIFF, JPEG and Netpbm images and writes their skeletons.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(THINNING_DEB_VERSION ${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE})
# The plug-in is a shared library in the library path: the package declares
# it (shlibs, written here rather than by CPack, which would also list the
# Python extension module and warn that it has no SONAME) and has dpkg
# refresh the loader's cache through libc's ldconfig trigger. (CPack also
# writes postinst and postrm scripts calling ldconfig for such libraries;
# they only repeat what the trigger does.)
file(WRITE ${PROJECT_BINARY_DIR}/debian/shlibs
  "libthinning-filter ${THINNING_SOVERSION} ${CPACK_PACKAGE_NAME} (>= ${THINNING_DEB_VERSION})\n")
file(WRITE ${PROJECT_BINARY_DIR}/debian/triggers "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/debian/shlibs ${PROJECT_BINARY_DIR}/debian/triggers)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# Documentation: the README in every install; Debian's copyright file (the
# licence in Debian's format) and changelog only in the package.
set(THINNING_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/${CPACK_PACKAGE_NAME})
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${THINNING_DOC_DIR})

file(READ ${PROJECT_SOURCE_DIR}/LICENSE license_text)
string(STRIP "${license_text}" license_text)
string(REGEX REPLACE "\n[ \t]*\n" "\n.\n" license_text "${license_text}")
string(REPLACE "\n" "\n " THINNING_DEB_LICENSE " ${license_text}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian-copyright.in ${PROJECT_BINARY_DIR}/debian/copyright @ONLY)
string(TIMESTAMP THINNING_DEB_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian-changelog.in ${PROJECT_BINARY_DIR}/debian/changelog @ONLY)
find_program(THINNING_GZIP gzip REQUIRED)
configure_file(${CMAKE_CURRENT_LIST_DIR}/DebianDocs.cmake.in ${PROJECT_BINARY_DIR}/debian/DebianDocs.cmake @ONLY)
set(CPACK_INSTALL_SCRIPTS ${PROJECT_BINARY_DIR}/debian/DebianDocs.cmake)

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
    set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
      "python${python_major} (>= ${python_version}), python${python_major} (<< ${python_major}.${python_next}), python3-numpy")
    set(CPACK_DEBIAN_PACKAGE_SUGGESTS "python3-distributed")
    # The Python package's plug-in: a link from Debian's Python folder to the
    # packaged library.
    file(RELATIVE_PATH THINNING_DEB_PYTHON_TO_LIBDIR /usr/lib/python3/dist-packages/thinning
      /usr/${CMAKE_INSTALL_LIBDIR})
    string(REGEX REPLACE "/$" "" THINNING_DEB_PYTHON_TO_LIBDIR "${THINNING_DEB_PYTHON_TO_LIBDIR}")
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/cmake/DebianStaging.cmake.in ${PROJECT_BINARY_DIR}/debian/DebianStaging.cmake
    @ONLY)
  set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_BINARY_DIR}/debian/DebianStaging.cmake)
  include(CPack)
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL thinning_configure_package)
