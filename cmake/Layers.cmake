# The house, as the build enforces it. Each folder is one static library, and
# its headers are reachable only through an include root of its own: a
# staging folder in the build tree that holds a link to that one folder. A
# target therefore sees the headers of the libraries it names (and of what
# they name PUBLIC), and an include of anything above it, or of a circle,
# fails to compile instead of quietly linking. An include that climbs out of
# its folder ("../platform/...") would pass by the include roots, so the
# configure step refuses it. scripts/check-layers.sh builds every layer as a
# shared object linked with -z defs against only what it names
# (UPDATER_LAYER_LINK_CHECK), so a function of a higher layer declared by
# hand fails to link as well.

option(UPDATER_LAYER_LINK_CHECK "Build each layer as a shared object that must link on its own (-z defs)" OFF)

include(${CMAKE_CURRENT_LIST_DIR}/BuildInfo.cmake)

# Every target of the project links this for its warnings.
add_library(updater_warnings INTERFACE)
target_compile_options(updater_warnings INTERFACE
  -Wall -Wextra -Wshadow -Wconversion -Wsign-conversion -Wold-style-cast -Wnon-virtual-dtor
  -Woverloaded-virtual -Wformat=2
  $<$<CXX_COMPILER_ID:GNU>:-Wlogical-op -Wduplicated-cond>)
if(UPDATER_WERROR)
  target_compile_options(updater_warnings INTERFACE -Werror)
endif()

# updater_layer(NAME target DIR source-folder INCLUDE_AS prefix
#               [PUBLIC deps...] [PRIVATE deps...] [EXCLUDE files...])
#   The library of the .cpp files directly in DIR; its headers are included
#   as "<INCLUDE_AS>/name.h".
function(updater_layer)
  cmake_parse_arguments(L "" "NAME;DIR;INCLUDE_AS" "PUBLIC;PRIVATE;EXCLUDE" ${ARGN})
  set(root ${CMAKE_BINARY_DIR}/include-roots/${L_NAME})
  get_filename_component(parent ${root}/${L_INCLUDE_AS} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  if(NOT EXISTS ${root}/${L_INCLUDE_AS})
    file(CREATE_LINK ${L_DIR} ${root}/${L_INCLUDE_AS} SYMBOLIC)
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${L_DIR}/*.cpp)
  foreach(excluded ${L_EXCLUDE})
    list(REMOVE_ITEM sources ${L_DIR}/${excluded})
  endforeach()
  file(GLOB headers CONFIGURE_DEPENDS ${L_DIR}/*.h ${L_DIR}/*.h.in)
  foreach(file ${sources} ${headers})
    file(STRINGS ${file} climbing REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<][^\">]*\\.\\./")
    if(climbing)
      message(FATAL_ERROR "${file}: an include that leaves its library's folder (${climbing}); "
                          "include another layer's header by its own root, as \"platform/name.h\"")
    endif()
  endforeach()
  if(UPDATER_LAYER_LINK_CHECK)
    add_library(${L_NAME} SHARED ${sources})
    target_link_options(${L_NAME} PRIVATE "LINKER:-z,defs")
  else()
    add_library(${L_NAME} STATIC ${sources})
  endif()
  target_include_directories(${L_NAME} PUBLIC ${root})
  target_link_libraries(${L_NAME} PUBLIC ${L_PUBLIC} PRIVATE ${L_PRIVATE} updater_warnings)
endfunction()
