# What a release build adds to the compiler's flags: hardening for a program
# that parses network input, debug information for the symbol packages, and
# build paths mapped so that two builds of one commit give the same bytes.
#
#   UPDATER_HARDENING    stack protector, _FORTIFY_SOURCE=2, full RELRO
#                        (on by default in Release builds; bench/ measures
#                        its cost with -DUPDATER_HARDENING=ON in RelWithDebInfo)
#   UPDATER_DEBUG_INFO   -g in Release builds; the packages carry the
#                        programs stripped and the symbols in -dbgsym packages

if(CMAKE_BUILD_TYPE STREQUAL "Release")
  set(updater_release_default ON)
else()
  set(updater_release_default OFF)
endif()
option(UPDATER_HARDENING "Stack protector, _FORTIFY_SOURCE=2 and -z relro -z now" ${updater_release_default})
option(UPDATER_DEBUG_INFO "Debug information in Release builds (split off into the -dbgsym packages)" ON)

if(UPDATER_HARDENING)
  if(UPDATER_SANITIZE OR UPDATER_BUILD_FUZZ)
    message(FATAL_ERROR "UPDATER_HARDENING and the sanitizers do not go together (_FORTIFY_SOURCE wraps what they check)")
  endif()
  add_compile_options(-fstack-protector-strong -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2)
  add_link_options(-Wl,-z,relro,-z,now)
endif()
if(UPDATER_DEBUG_INFO)
  add_compile_options($<$<CONFIG:Release>:-g>)
endif()
# No build folder in a release's programs or their debug information.
add_compile_options("$<$<CONFIG:Release>:-ffile-prefix-map=${CMAKE_SOURCE_DIR}=.;-ffile-prefix-map=${CMAKE_BINARY_DIR}=.>")
