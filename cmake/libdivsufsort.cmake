# libdivsufsort: the suffix sorting of the delta encoder.
#
# Natively it is Debian's libdivsufsort-dev. Debian builds no libdivsufsort
# for mingw, so a Windows cross build builds it at configure time from
# Debian's libdivsufsort source package (cmake/debian_source.cmake; the
# version and the .dsc's SHA-256 are pinned here), static, with its own
# CMake and this project's mingw toolchain file, into libdivsufsort/ in the
# build folder, where it stays, so a rebuild builds nothing.
#
# Defines the target vemtra_divsufsort.
add_library(vemtra_divsufsort INTERFACE)

if(NOT CMAKE_CROSSCOMPILING)
  target_link_libraries(vemtra_divsufsort INTERFACE divsufsort)
  return()
endif()

include(${CMAKE_CURRENT_LIST_DIR}/debian_source.cmake)
set(VEMTRA_DIVSUFSORT_VERSION 2.0.1-5)
set(VEMTRA_DIVSUFSORT_DSC_SHA256 09fa26d9134e4400b793564e917d0908c187c4c588449ad0080bc94d9b350ae2)

function(vemtra_build_divsufsort)
  set(what "libdivsufsort for Windows")
  set(root ${CMAKE_BINARY_DIR}/libdivsufsort)
  set(prefix ${root}/static)
  set(library ${prefix}/lib/libdivsufsort.a)
  set(toolchain ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/mingw-${CMAKE_SYSTEM_PROCESSOR}.cmake)
  # 32-bit suffix arrays only (the encoder's files are below 2 GiB), no
  # examples, no OpenMP.
  set(options -DCMAKE_TOOLCHAIN_FILE=${toolchain} -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=${prefix}
              -DBUILD_SHARED_LIBS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DIVSUFSORT64=OFF -DUSE_OPENMP=OFF)
  set(stamp "${VEMTRA_DIVSUFSORT_VERSION} ${CMAKE_C_COMPILER} ${options}")
  if(EXISTS ${prefix}/stamp)
    file(READ ${prefix}/stamp built)
  endif()
  if(NOT EXISTS ${library} OR NOT built STREQUAL stamp)
    vemtra_debian_source(${what} libdivsufsort ${VEMTRA_DIVSUFSORT_VERSION} ${VEMTRA_DIVSUFSORT_DSC_SHA256}
                         ${root})
    message(STATUS "${what}: building")
    set(work ${root}/build)
    file(REMOVE_RECURSE ${prefix} ${work})
    file(MAKE_DIRECTORY ${work})
    vemtra_debian_run(${what} ${work} ${root}/configure.log ${CMAKE_COMMAND} -G "Unix Makefiles"
                      -S ${root}/source-${VEMTRA_DIVSUFSORT_VERSION} -B ${work} ${options})
    vemtra_debian_run(${what} ${work} ${root}/build.log ${CMAKE_COMMAND} --build ${work} -j4 --target install)
    file(WRITE ${prefix}/stamp "${stamp}")
  endif()
  add_library(vemtra_divsufsort_static STATIC IMPORTED GLOBAL)
  set_target_properties(vemtra_divsufsort_static PROPERTIES IMPORTED_LOCATION ${library}
                        INTERFACE_INCLUDE_DIRECTORIES ${prefix}/include)
endfunction()

vemtra_build_divsufsort()
target_link_libraries(vemtra_divsufsort INTERFACE vemtra_divsufsort_static)
