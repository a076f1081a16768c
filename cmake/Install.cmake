# cmake --install puts thin, the plug-in, its C header and a package config
# in place. A consumer project then writes
#   find_package(ThinningFilter REQUIRED)
# and uses ThinningFilter::thinning-filter (link the plug-in directly),
# ThinningFilter::headers (the header only, for hosts that dlopen the
# plug-in; ThinningFilter_PLUGIN names the file to load) or
# ThinningFilter::thin (the command). Hosts that are no CMake projects use
# pkg-config: thinning-filter.pc gives the header's Cflags and, in the
# variable plugin, the installed plug-in to dlopen.
#
# Every file belongs to one install component, one Debian package each
# (cmake/Package.cmake): library (the plug-in), dev (header, CMake and
# pkg-config files, the example host), tools (thin, its manual page, the
# Python package, the README) and dialog (the settings dialog module).
include(CMakePackageConfigHelpers)

set(THINNING_CMAKE_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/ThinningFilter)
# Folders the install makes are 0755 whatever the umask, as packages need them.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

add_library(thinning_filter_headers INTERFACE)
set_target_properties(thinning_filter_headers PROPERTIES EXPORT_NAME headers)
target_include_directories(thinning_filter_headers INTERFACE
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include> $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
install(TARGETS thinning_filter_headers EXPORT ThinningFilterTargets COMPONENT dev)
install(FILES ${PROJECT_SOURCE_DIR}/include/thinning_filter.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  COMPONENT dev)

# The plug-in and thin are defined in their folders, which run after this
# file; the install rules for them wait until every folder is read.
function(thinning_install_built_targets)
  if(TARGET thinning-filter)
    install(TARGETS thinning-filter EXPORT ThinningFilterTargets
      LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library NAMELINK_COMPONENT dev
      RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT library)
  else()
    message(STATUS "The install has no plug-in: the thinning-filter target does not exist")
  endif()
  if(TARGET thinning-filter-dialog)
    # A private folder beside the plug-in: nothing links the module.
    install(TARGETS thinning-filter-dialog
      LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/thinning-filter COMPONENT dialog)
  endif()
  # thin is exported on its own, so that the CMake files work whether or not
  # the tools are installed.
  if(TARGET thin)
    install(TARGETS thin EXPORT ThinningFilterThinTargets RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
      COMPONENT tools)
    install(EXPORT ThinningFilterThinTargets NAMESPACE ThinningFilter::
      DESTINATION ${THINNING_CMAKE_INSTALL_DIR} COMPONENT tools)
  endif()
  install(EXPORT ThinningFilterTargets NAMESPACE ThinningFilter:: DESTINATION ${THINNING_CMAKE_INSTALL_DIR}
    COMPONENT dev)
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL thinning_install_built_targets)

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/ThinningFilterConfig.cmake.in
  ${PROJECT_BINARY_DIR}/ThinningFilterConfig.cmake
  INSTALL_DESTINATION ${THINNING_CMAKE_INSTALL_DIR}
  PATH_VARS CMAKE_INSTALL_LIBDIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/ThinningFilterConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/ThinningFilterConfig.cmake ${PROJECT_BINARY_DIR}/ThinningFilterConfigVersion.cmake
  DESTINATION ${THINNING_CMAKE_INSTALL_DIR} COMPONENT dev)

# The example host, as source with the image it thins, for the dev package.
install(FILES ${PROJECT_SOURCE_DIR}/examples/host_example.c ${PROJECT_SOURCE_DIR}/examples/sample.pbm
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/libthinning-filter-dev/examples COMPONENT dev)

# pkg-config files hold absolute paths, so the file is written when it is
# installed, for the prefix of that install (cmake --install --prefix, or
# /usr when CPack stages the Debian package). Everything else is filled in
# now; only the prefix is left for the install step.
set(THINNING_PKGCONFIG_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
set(THINNING_PC_PREFIX "@THINNING_PC_PREFIX@")
foreach(kind LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${kind}}")
    set(THINNING_PC_${kind} "${CMAKE_INSTALL_${kind}}")
  elseif(kind STREQUAL "LIBDIR")
    set(THINNING_PC_${kind} "\${exec_prefix}/${CMAKE_INSTALL_${kind}}")
  else()
    set(THINNING_PC_${kind} "\${prefix}/${CMAKE_INSTALL_${kind}}")
  endif()
endforeach()
configure_file(${CMAKE_CURRENT_LIST_DIR}/thinning-filter.pc.in ${PROJECT_BINARY_DIR}/thinning-filter.pc.in @ONLY)
install(CODE "
  set(THINNING_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  set(pc_file \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${THINNING_PKGCONFIG_INSTALL_DIR}/thinning-filter.pc\")
  message(STATUS \"Installing: \${pc_file}\")
  configure_file(\"${PROJECT_BINARY_DIR}/thinning-filter.pc.in\" \"\${pc_file}\" @ONLY)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${pc_file}\")
" COMPONENT dev)
