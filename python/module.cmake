# The extension module _thinning and the importable package around it in
# <build>/python/thinning, and where cmake --install puts them. Included by
# python/CMakeLists.txt once the host library, the plug-in, Python's
# headers and pybind11 are all there.

set(THINNING_PYTHON_PACKAGE_DIR ${PROJECT_BINARY_DIR}/python/thinning)

pybind11_add_module(_thinning MODULE NO_EXTRAS
  src/module.cpp src/batch_files.cpp src/pixel_packing.cpp)
target_include_directories(_thinning PRIVATE src)
# tf_parallel: the row-band split the packing shares with the band run (a
# header; none of the plug-in's code is linked in).
target_link_libraries(_thinning PRIVATE thinning_host thin_cli tf_parallel thinning_warnings)
set_target_properties(_thinning PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${THINNING_PYTHON_PACKAGE_DIR})

# The Python files and the plug-in, copied beside the module whenever they change.
set(package_files __init__.py __init__.pyi batch.py py.typed
  compat/__init__.py compat/skimage.py compat/cv2.py)
set(package_outputs)
foreach(file IN LISTS package_files)
  add_custom_command(OUTPUT ${THINNING_PYTHON_PACKAGE_DIR}/${file}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${THINNING_PYTHON_PACKAGE_DIR}/compat
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_SOURCE_DIR}/thinning/${file} ${THINNING_PYTHON_PACKAGE_DIR}/${file}
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/thinning/${file} VERBATIM)
  list(APPEND package_outputs ${THINNING_PYTHON_PACKAGE_DIR}/${file})
endforeach()
add_custom_command(OUTPUT ${THINNING_PYTHON_PACKAGE_DIR}/libthinning-filter.so
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:thinning-filter> ${THINNING_PYTHON_PACKAGE_DIR}/libthinning-filter.so
  DEPENDS thinning-filter $<TARGET_FILE:thinning-filter> VERBATIM)
list(APPEND package_outputs ${THINNING_PYTHON_PACKAGE_DIR}/libthinning-filter.so)
add_custom_target(thinning_python_package ALL DEPENDS ${package_outputs})
add_dependencies(_thinning thinning_python_package)

# Where cmake --install puts the package, relative to the prefix: Debian's
# interpreter looks in lib/python3.X/dist-packages under /usr/local, others
# in lib/python3.X/site-packages.
execute_process(COMMAND ${Python3_EXECUTABLE} -c "import sysconfig; print('deb_system' in sysconfig.get_scheme_names())"
  OUTPUT_VARIABLE python_is_debian OUTPUT_STRIP_TRAILING_WHITESPACE)
if(python_is_debian STREQUAL "True")
  set(python_packages_default lib/python${Python3_VERSION_MAJOR}.${Python3_VERSION_MINOR}/dist-packages)
else()
  set(python_packages_default lib/python${Python3_VERSION_MAJOR}.${Python3_VERSION_MINOR}/site-packages)
endif()
set(THINNING_PYTHON_INSTALL_DIR ${python_packages_default} CACHE STRING
  "Where cmake --install puts the Python package thinning, relative to the prefix")
install(TARGETS _thinning LIBRARY DESTINATION ${THINNING_PYTHON_INSTALL_DIR}/thinning COMPONENT tools)
list(TRANSFORM package_files PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/thinning/)
foreach(file IN LISTS package_files)
  get_filename_component(folder ${file} DIRECTORY)
  file(RELATIVE_PATH folder ${CMAKE_CURRENT_SOURCE_DIR}/thinning ${folder})
  install(FILES ${file} DESTINATION ${THINNING_PYTHON_INSTALL_DIR}/thinning/${folder} COMPONENT tools)
endforeach()
install(FILES $<TARGET_FILE:thinning-filter> DESTINATION ${THINNING_PYTHON_INSTALL_DIR}/thinning
  RENAME libthinning-filter.so COMPONENT tools)
# The Debian package moves the package to Debian's own Python folder and
# needs the interpreter's version for its dependencies (cmake/Package.cmake).
set_property(GLOBAL PROPERTY THINNING_PYTHON_VERSION "${Python3_VERSION_MAJOR}.${Python3_VERSION_MINOR}")
