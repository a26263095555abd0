# The layers as the build sees them. Each layer's library gets an include
# folder of its own in the build tree that holds one link, named as the
# layer, to the layer's sources; it passes to what links the library. So a
# file can include the headers of its own layer and of the layers its
# library links (those below it), and an include against the layering fails
# to build. The format header, which the run record, the reader and the
# builder share, is a layer of its own below all of them.
set(vemtra_layers ${PROJECT_BINARY_DIR}/layers)
get_filename_component(vemtra_sources ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)

# vemtra_layer(TARGET LAYER): TARGET's sources belong to LAYER.
function(vemtra_layer target layer)
  set(folder ${vemtra_layers}/${layer})
  if(NOT EXISTS ${folder}/${layer})
    file(MAKE_DIRECTORY ${folder})
    file(CREATE_LINK ${vemtra_sources}/${layer} ${folder}/${layer} SYMBOLIC)
  endif()
  target_include_directories(${target} PUBLIC ${folder})
endfunction()

add_library(vemtra_format INTERFACE)
if(NOT EXISTS ${vemtra_layers}/format/container/format.h)
  file(MAKE_DIRECTORY ${vemtra_layers}/format/container)
  file(CREATE_LINK ${vemtra_sources}/container/format.h ${vemtra_layers}/format/container/format.h SYMBOLIC)
endif()
target_include_directories(vemtra_format INTERFACE ${vemtra_layers}/format)
