# thinning_subsystem(<name> [DEPS <targets>...] [PRIVATE_DEPS <targets>...]
#                    [SOURCES <files>...])
# Defines the static library tf_<name> of one subsystem folder under src/.
# Sources default to every .cpp of the folder. DEPS are the subsystems (and
# libraries) whose headers this subsystem's own headers include; PRIVATE_DEPS
# those only its .cpp files use.
#
# Code includes a subsystem's headers as "<name>/header.h". Each subsystem
# gets an include root of its own in the build tree that holds nothing but a
# link to its folder, and hands that root on to what links it. So a
# subsystem sees the headers of the subsystems it links and of no other: an
# include along an edge the build does not have fails to compile.
# scripts/check-layers keeps the edges themselves to the README's table.
function(thinning_subsystem name)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS;SOURCES" ${ARGN})
  if(NOT ARG_SOURCES)
    file(GLOB ARG_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  set(target tf_${name})
  set(root ${PROJECT_BINARY_DIR}/include-roots/${name})
  file(MAKE_DIRECTORY ${root})
  file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${root}/${name} SYMBOLIC)
  if(ARG_SOURCES)
    add_library(${target} STATIC ${ARG_SOURCES})
    target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${root}>
      $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>)
    target_link_libraries(${target} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS} thinning_warnings)
  else()
    # A folder without sources yet still offers its headers.
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE $<BUILD_INTERFACE:${root}>
      $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>)
    target_link_libraries(${target} INTERFACE ${ARG_DEPS} ${ARG_PRIVATE_DEPS})
  endif()
endfunction()
