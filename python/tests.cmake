# The Python package's tests, run with the interpreter it was built for.
# Included by python/CMakeLists.txt after module.cmake when the tests and
# thin are built.

# The sanitizer presets build the module (so it compiles cleanly there too)
# but do not run the Python tests: an instrumented extension needs the
# sanitizer runtime preloaded into an uninstrumented interpreter, which then
# reports the interpreter's own allocations and Dask's worker processes.
# The one exception: the hostile arrays (temporaries, shapes past the
# limits) run under AddressSanitizer with its runtime preloaded and leak
# checking off, since those are the cases where memory goes wrong.
if(CMAKE_CXX_FLAGS MATCHES "-fsanitize=address")
  # The C++ runtime is preloaded too: the sanitizer's exception interceptor
  # must find it when the interpreter starts, before any extension loads it.
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
    OUTPUT_VARIABLE asan_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++.so
    OUTPUT_VARIABLE cxx_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(EXISTS "${asan_runtime}" AND EXISTS "${cxx_runtime}")
    add_test(NAME python.hostile
      COMMAND ${Python3_EXECUTABLE} -m pytest -q -p no:cacheprovider
              ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_hostile.py)
    set_tests_properties(python.hostile PROPERTIES LABELS python ENVIRONMENT
      "PYTHONPATH=${PROJECT_BINARY_DIR}/python;PYTHONDONTWRITEBYTECODE=1;LD_PRELOAD=${asan_runtime} ${cxx_runtime};ASAN_OPTIONS=detect_leaks=0:abort_on_error=1")
  endif()
endif()
if(CMAKE_CXX_FLAGS MATCHES "-fsanitize")
  message(STATUS "Python tests other than the hostile arrays are left out of sanitizer builds")
else()
  set(python_test_environment
    "PYTHONPATH=${PROJECT_BINARY_DIR}/python"
    "PYTHONDONTWRITEBYTECODE=1"
    "THINNING_PROJECT_VERSION=${PROJECT_VERSION}"
    "THINNING_BUILD_DIR=${PROJECT_BINARY_DIR}"
    "THIN_EXECUTABLE=$<TARGET_FILE:thin>"
    "THINNING_PLUGIN=$<TARGET_FILE:thinning-filter>")
  # install: cmake --install into a scratch prefix, and pip install in a
  # virtual environment, which builds the project once more (about a minute).
  foreach(suite thin batch install analysis widths hostile compat rules)
    add_test(NAME python.${suite}
      COMMAND ${Python3_EXECUTABLE} -m pytest -q -p no:cacheprovider ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_${suite}.py)
    set_tests_properties(python.${suite} PROPERTIES LABELS python ENVIRONMENT "${python_test_environment}")
  endforeach()
  # The rules of other tools against those tools, one test a rule so that they run side by side.
  foreach(rule skimage-skeletonize skimage-thin opencv-zhangsuen opencv-guohall)
    add_test(NAME python.exactness.${rule}
      COMMAND ${Python3_EXECUTABLE} -m pytest -q -p no:cacheprovider -k ${rule}
              ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_exactness.py)
    set_tests_properties(python.exactness.${rule} PROPERTIES LABELS python ENVIRONMENT "${python_test_environment}")
  endforeach()
endif()
