# The project's one version (project(VERSION)), with the git description of
# the checkout when there is one, as core/build_info.h for the service and
# every tool. Taken at configure time.
set(UPDATER_BUILD_DESCRIPTION "${PROJECT_VERSION}")
find_package(Git QUIET)
if(GIT_FOUND AND EXISTS ${CMAKE_SOURCE_DIR}/.git)
  execute_process(COMMAND ${GIT_EXECUTABLE} describe --always --dirty --tags
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR} OUTPUT_VARIABLE git_description
    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE git_result)
  if(git_result EQUAL 0 AND git_description)
    set(UPDATER_BUILD_DESCRIPTION "${PROJECT_VERSION} (${git_description})")
  endif()
endif()
message(STATUS "Build: ${UPDATER_BUILD_DESCRIPTION}")
configure_file(${CMAKE_SOURCE_DIR}/src/core/build_info.h.in ${CMAKE_BINARY_DIR}/generated/build_info.h @ONLY)
