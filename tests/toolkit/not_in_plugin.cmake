# cmake -DNM=<nm> -DTOOLKIT=<libtf_toolkit.a> -DPLUGIN=<libthinning-filter.so> -P not_in_plugin.cmake
# Fails when the plug-in library holds a function that the toolkit defines.
# The linker copies an object file of a static library only when something
# calls into it, so a toolkit function in the plug-in means that the run's
# path (the run driver, the pass, the band run) has come to call the toolkit.
cmake_minimum_required(VERSION 3.25)

function(defined_functions library kinds out)
  execute_process(COMMAND ${NM} --defined-only ${library} OUTPUT_VARIABLE listing
    RESULT_VARIABLE status ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${NM} could not list ${library}: ${errors}")
  endif()
  string(REGEX MATCHALL "[0-9a-fA-F]+ [${kinds}] [^\n]+" lines "${listing}")
  set(names)
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[0-9a-fA-F]+ . " "" name "${line}")
    list(APPEND names "${name}")
  endforeach()
  set(${out} ${names} PARENT_SCOPE)
endfunction()

# The toolkit's own functions (global text symbols; inline and template
# code that the plug-in may share with it is weak and left out).
defined_functions(${TOOLKIT} "T" toolkit)
if(NOT toolkit)
  message(FATAL_ERROR "${TOOLKIT} defines no function: nothing to compare")
endif()
defined_functions(${PLUGIN} "TtWw" plugin)
set(carried)
foreach(name IN LISTS toolkit)
  if(name IN_LIST plugin)
    list(APPEND carried "${name}")
  endif()
endforeach()
if(carried)
  list(JOIN carried "\n  " shown)
  message(FATAL_ERROR "The plug-in carries functions of the toolkit, so something on the "
    "run's path calls them:\n  ${shown}")
endif()
list(LENGTH toolkit count)
message(STATUS "None of the toolkit's ${count} functions is in ${PLUGIN}")
