# The layers as the build sees them. Each layer's library gets an include
# folder of its own in the build tree that holds one link, named as the
# layer, to the layer's sources; it passes to what links the library. So a
# file can include the headers of its own layer and of the layers its
# library links (those below it), and an include against the layering fails
# to build. The format header, which the run record, the reader and the
# builder share, is a layer of its own below all of them.
set(vemtra_layers ${PROJECT_BINARY_DIR}/layers)
get_filename_component(vemtra_sources ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)

# vemtra_layer(TARGET LAYER [APART FOLDER...]): TARGET's sources belong to
# LAYER, a folder of the tree ("ui", or "ui/console" for a layer inside
# another one). The folders of LAYER named APART are layers of their own: the
# include folder then links each other entry of LAYER instead of the whole
# folder, so that what sees LAYER does not see them.
function(vemtra_layer target layer)
  cmake_parse_arguments(ARG "" "" "APART" ${ARGN})
  string(REPLACE "/" "+" name ${layer})
  set(folder ${vemtra_layers}/${name})
  set(source ${vemtra_sources}/${layer})
  get_filename_component(parent ${folder}/${layer} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  if(NOT ARG_APART)
    # A folder of links, from a build made while the layer had inner layers.
    if(IS_DIRECTORY ${folder}/${layer} AND NOT IS_SYMLINK ${folder}/${layer})
      file(REMOVE_RECURSE ${folder}/${layer})
    endif()
    if(NOT EXISTS ${folder}/${layer})
      file(CREATE_LINK ${source} ${folder}/${layer} SYMBOLIC)
    endif()
  else()
    # A build folder made before the inner layers were split off holds one
    # link to the whole folder: removed (the link only), never written through.
    if(IS_SYMLINK ${folder}/${layer})
      file(REMOVE ${folder}/${layer})
    endif()
    file(MAKE_DIRECTORY ${folder}/${layer})
    # Listed again whenever the folder changes, so that a new file is seen.
    file(GLOB entries CONFIGURE_DEPENDS LIST_DIRECTORIES true RELATIVE ${source} ${source}/*)
    list(REMOVE_ITEM entries ${ARG_APART})
    foreach(entry IN LISTS entries)
      if(NOT EXISTS ${folder}/${layer}/${entry})
        file(CREATE_LINK ${source}/${entry} ${folder}/${layer}/${entry} SYMBOLIC)
      endif()
    endforeach()
  endif()
  target_include_directories(${target} PUBLIC ${folder})
  # The applier's layers report errors as values: no exceptions, no RTTI.
  # The builder keeps its own exceptions. On x86_64 Windows the layers keep
  # RTTI where vemtra-make.exe links them with the builder's code: without it
  # a thrown error unwound into a wrong landing pad there and crashed (a
  # refusal's exception, tests/integration/make/refusals.sh). A build with the
  # win32 thread model makes the appliers alone (cmake/windows_appliers.cmake).
  if(NOT layer MATCHES "^builder")
    target_compile_options(${target} PRIVATE -fno-exceptions)
    if(NOT (WIN32 AND CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64") OR VEMTRA_MINGW_THREADS STREQUAL "win32")
      target_compile_options(${target} PRIVATE -fno-rtti)
    endif()
  endif()
endfunction()

add_library(vemtra_format INTERFACE)
if(NOT EXISTS ${vemtra_layers}/format/container/format.h)
  file(MAKE_DIRECTORY ${vemtra_layers}/format/container)
  file(CREATE_LINK ${vemtra_sources}/container/format.h ${vemtra_layers}/format/container/format.h SYMBOLIC)
endif()
target_include_directories(vemtra_format INTERFACE ${vemtra_layers}/format)
