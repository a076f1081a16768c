# The project's one version number is project(VERSION ...). Everything else
# derives from it: the plug-in's SONAME version (the major number, bumped
# when the C entry points change incompatibly), the Debian package, the
# pkg-config and CMake package files, and, through this generated header,
# the programs that report it (thin --version, the Python module).
set(THINNING_SOVERSION ${PROJECT_VERSION_MAJOR})
set(THINNING_PLUGIN_SONAME libthinning-filter.so.${THINNING_SOVERSION})
configure_file(${CMAKE_CURRENT_LIST_DIR}/thinning_version.h.in
  ${PROJECT_BINARY_DIR}/generated/thinning_version.h @ONLY)
add_library(thinning_version INTERFACE)
target_include_directories(thinning_version INTERFACE ${PROJECT_BINARY_DIR}/generated)
