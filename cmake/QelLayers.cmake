# qel_layer_root(<variable> <folder> [HEADERS_ONLY])
#
# The include folder of one layer of the sources: ${CMAKE_BINARY_DIR}/include/<folder, / as _>,
# holding <folder> as a symbolic link to the source folder. A target is given the roots of the
# layers it may use and no other, so `#include "<folder>/x.h"` compiles only where the layering
# allows it; no #include line names anything but the project path.
#
# HEADERS_ONLY: <folder> is a folder of links to the headers directly in the source folder, not
# to its subfolders, for a layer whose subfolders are layers of their own (host/ and host/engine/).
function(qel_layer_root variable folder)
  cmake_parse_arguments(PARSE_ARGV 2 arg "HEADERS_ONLY" "" "")
  string(REPLACE "/" "_" name ${folder})
  set(root ${CMAKE_BINARY_DIR}/include/${name})
  set(link ${root}/${folder})
  set(source ${PROJECT_SOURCE_DIR}/${folder})
  get_filename_component(parent ${link} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  if(NOT arg_HEADERS_ONLY)
    if(IS_SYMLINK ${link})
      file(READ_SYMLINK ${link} points_to)
      if(NOT points_to STREQUAL source)
        file(REMOVE ${link})
      endif()
    endif()
    if(NOT IS_SYMLINK ${link})
      file(CREATE_LINK ${source} ${link} SYMBOLIC)
    endif()
  else()
    file(MAKE_DIRECTORY ${link})
    # Links only, one per header: a header added or removed reconfigures the build.
    file(GLOB old_links ${link}/*)
    foreach(old IN LISTS old_links)
      if(IS_SYMLINK ${old})
        file(REMOVE ${old})
      endif()
    endforeach()
    file(GLOB headers CONFIGURE_DEPENDS RELATIVE ${source} ${source}/*.h)
    foreach(header IN LISTS headers)
      file(CREATE_LINK ${source}/${header} ${link}/${header} SYMBOLIC)
    endforeach()
  endif()
  set(${variable} ${root} PARENT_SCOPE)
endfunction()
