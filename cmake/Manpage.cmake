# The manual page of thin, thin.1, made at build time by help2man from the
# built thin's --help and the extra sections of host/thin/thin.h2m, so every
# option thin gains is in the page without anyone writing it twice. The
# page is kept compressed beside it (thin.1.gz), as Debian installs it.
# Without help2man the build goes on without a page.
find_program(THINNING_HELP2MAN help2man)
find_program(THINNING_GZIP gzip)

# Further arguments name what else the page is made from (the plug-in, whose
# rules --help lists).
function(thinning_add_manpage target extra_sections)
  if(NOT THINNING_HELP2MAN OR NOT THINNING_GZIP)
    message(STATUS "No manual page for ${target}: help2man or gzip not found (install help2man)")
    return()
  endif()
  set(page ${CMAKE_CURRENT_BINARY_DIR}/${target}.1)
  # --version-string: the page must not depend on finding the plug-in.
  # gzip -n leaves the name and time out, so the package is reproducible.
  add_custom_command(OUTPUT ${page} ${page}.gz
    COMMAND ${THINNING_HELP2MAN} --no-info --section=1 --source=${PROJECT_NAME}
            "--name=thin binary images down to their skeletons"
            --version-string=${PROJECT_VERSION} --include=${extra_sections}
            --output=${page} $<TARGET_FILE:${target}>
    COMMAND ${THINNING_GZIP} -9 -n -f -k ${page}
    DEPENDS ${target} ${extra_sections} ${ARGN}
    COMMENT "Writing the manual page ${target}.1"
    VERBATIM)
  add_custom_target(${target}_manpage ALL DEPENDS ${page} ${page}.gz)
  install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
endfunction()
