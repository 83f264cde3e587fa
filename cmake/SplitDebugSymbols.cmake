# Run by cpack (CPACK_PRE_BUILD_SCRIPTS) once the programs are staged and
# before they are packed: moves each program's debug information into
# <name>-debug_<version>_<arch>.tar.xz beside the packages, laid out by
# build id (usr/lib/debug/.build-id/xx/yyyy.debug) as a debugger looks for
# it under a sysroot or /, and leaves the staged program stripped. The
# archive's bytes depend only on the programs and SOURCE_DATE_EPOCH.

set(debug_root "${CPACK_TOPLEVEL_DIRECTORY}/debug-symbols")
file(REMOVE_RECURSE "${debug_root}")
file(GLOB_RECURSE staged LIST_DIRECTORIES false "${CPACK_TEMPORARY_DIRECTORY}/*")
list(SORT staged)
foreach(file IN LISTS staged)
  if(IS_SYMLINK "${file}")
    continue()
  endif()
  file(READ "${file}" magic LIMIT 4 HEX)
  if(NOT magic STREQUAL "7f454c46")
    continue()
  endif()
  execute_process(COMMAND ${CPACK_UPDATER_READELF} -n "${file}" OUTPUT_VARIABLE notes RESULT_VARIABLE result)
  if(NOT result EQUAL 0 OR NOT notes MATCHES "Build ID: ([0-9a-f][0-9a-f])([0-9a-f]+)")
    message(FATAL_ERROR "SplitDebugSymbols: no build id in ${file}")
  endif()
  set(target "${debug_root}/usr/lib/debug/.build-id/${CMAKE_MATCH_1}/${CMAKE_MATCH_2}.debug")
  get_filename_component(folder "${target}" DIRECTORY)
  file(MAKE_DIRECTORY "${folder}")
  execute_process(COMMAND ${CPACK_UPDATER_OBJCOPY} --only-keep-debug --compress-debug-sections "${file}" "${target}"
                  RESULT_VARIABLE kept)
  execute_process(COMMAND ${CPACK_UPDATER_OBJCOPY} --strip-all "${file}" RESULT_VARIABLE stripped)
  execute_process(COMMAND chmod 0644 "${target}")
  if(NOT kept EQUAL 0 OR NOT stripped EQUAL 0)
    message(FATAL_ERROR "SplitDebugSymbols: objcopy failed on ${file}")
  endif()
endforeach()

if(EXISTS "${debug_root}/usr")
  set(archive "${CPACK_PACKAGE_DIRECTORY}/${CPACK_UPDATER_DEBUG_ARCHIVE}")
  execute_process(COMMAND tar --sort=name "--mtime=@$ENV{SOURCE_DATE_EPOCH}" --owner=0 --group=0 --numeric-owner
                          -cJf "${archive}" -C "${debug_root}" usr
                  RESULT_VARIABLE packed)
  if(NOT packed EQUAL 0)
    message(FATAL_ERROR "SplitDebugSymbols: could not write ${archive}")
  endif()
  message(STATUS "SplitDebugSymbols: ${archive}")
endif()
