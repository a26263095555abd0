# liblzma: the .xz decoder of the appliers (compressed containers) and the
# encoder of the builder.
#
# Natively it is Debian's liblzma-dev. Debian builds no liblzma for mingw,
# so a Windows cross build builds it at configure time from Debian's
# xz-utils source package (cmake/debian_source.cmake; the version and the
# .dsc's SHA-256 are pinned here) into xz-utils/ in the build folder
# (VEMTRA_XZ_ROOT: the nested build of the appliers shares its outer
# build's), where it stays, so a rebuild builds nothing. The libraries are
# named after the compilers' thread model (decoder-win32, ...):
#   - the appliers link a static decoder-only build: the LZMA2 decoder and
#     the LZMA1 one it is made of (configure has no LZMA2 without it), the
#     CRC32 check, no other filter (BCJ, delta), no .lzma, .lz or MicroLZMA
#     formats, no threads, the small variant;
#   - vemtra-make and the test programs a second one that also encodes LZMA2
#     (with threads, for the blocks of a large body),
#     and x86 BCJ and delta as well, which only the tests use: they write
#     the streams that the appliers must refuse.
#
# Defines the target vemtra_lzma. In a cross build it stands for the
# decoder-only library unless the program that links it calls
# vemtra_use_lzma_encoder().
add_library(vemtra_lzma INTERFACE)
function(vemtra_use_lzma_encoder target)
  set_target_properties(${target} PROPERTIES VEMTRA_LZMA_ENCODER ON)
endfunction()

if(NOT CMAKE_CROSSCOMPILING)
  find_package(LibLZMA REQUIRED)
  target_link_libraries(vemtra_lzma INTERFACE LibLZMA::LibLZMA)
  return()
endif()

include(${CMAKE_CURRENT_LIST_DIR}/debian_source.cmake)
set(VEMTRA_XZ_VERSION 5.4.1-1+deb12u1)
set(VEMTRA_XZ_DSC_SHA256 38f98e356f7e7e89b0920d39c55dd5f3d1a9f2684bff83c8b4890561e1832e94)
set(VEMTRA_XZ_ROOT ${CMAKE_BINARY_DIR}/xz-utils CACHE PATH "Where liblzma's source and Windows builds are kept")
set(xz_root ${VEMTRA_XZ_ROOT})
set(xz_source ${xz_root}/source-${VEMTRA_XZ_VERSION})
set(xz_what "liblzma for Windows")

# vemtra_build_xz(NAME CONFIGURE_OPTIONS...): liblzma built with the options
# into xz-utils/NAME-<thread model>, unless a build with the same version and
# options is there; defines the imported target vemtra_lzma_NAME.
function(vemtra_build_xz target)
  set(name ${target}-${VEMTRA_MINGW_THREADS})
  set(prefix ${xz_root}/${name})
  set(cflags "-Os -ffunction-sections -fdata-sections -fno-asynchronous-unwind-tables -fno-unwind-tables")
  set(tools "")
  if(target STREQUAL "decoder" AND VEMTRA_MINGW_THREADS STREQUAL "win32" AND VEMTRA_APPLIER_LTO)
    # The appliers' build links it into link-time optimised programs only
    # (CMakeLists.txt): it is optimised with them, 2.5 KiB off vemtra.exe.
    string(APPEND cflags " -flto")
    string(REPLACE "-gcc-ar" "-gcc-nm" nm ${CMAKE_CXX_COMPILER_AR})
    set(tools AR=${CMAKE_CXX_COMPILER_AR} RANLIB=${CMAKE_CXX_COMPILER_RANLIB} NM=${nm})
  endif()
  set(options ${tools} --disable-shared --enable-static ${ARGN} --enable-checks=crc32 --enable-small
    --disable-lzip-decoder --disable-microlzma --disable-xz --disable-xzdec --disable-lzmadec --disable-lzmainfo
    --disable-lzma-links --disable-scripts --disable-doc --disable-nls --disable-rpath)
  # Every option is in the stamp: a build made with other ones is made again.
  set(stamp "${VEMTRA_XZ_VERSION} ${CMAKE_C_COMPILER} ${cflags} ${options}")
  set(library ${prefix}/lib/liblzma.a)
  if(EXISTS ${prefix}/stamp)
    file(READ ${prefix}/stamp built)
  endif()
  if(NOT EXISTS ${library} OR NOT built STREQUAL stamp)
    vemtra_debian_source(${xz_what} xz-utils ${VEMTRA_XZ_VERSION} ${VEMTRA_XZ_DSC_SHA256} ${xz_root})
    message(STATUS "${xz_what}: building ${name}")
    file(REMOVE_RECURSE ${prefix} ${xz_root}/build-${name})
    file(MAKE_DIRECTORY ${xz_root}/build-${name})
    set(work ${xz_root}/build-${name})
    vemtra_debian_run(${xz_what} ${work} ${xz_root}/${name}-configure.log ${xz_source}/configure
      --host=${CMAKE_SYSTEM_PROCESSOR}-w64-mingw32 --prefix=${prefix} CC=${CMAKE_C_COMPILER} CFLAGS=${cflags}
      ${options})
    vemtra_debian_run(${xz_what} ${work} ${xz_root}/${name}-build.log make -j4 -C src/liblzma install)
    file(WRITE ${prefix}/stamp "${stamp}")
  endif()
  add_library(vemtra_lzma_${target} STATIC IMPORTED GLOBAL)
  set_target_properties(vemtra_lzma_${target} PROPERTIES IMPORTED_LOCATION ${library}
                        INTERFACE_INCLUDE_DIRECTORIES ${prefix}/include
                        INTERFACE_COMPILE_DEFINITIONS LZMA_API_STATIC)
endfunction()

vemtra_build_xz(decoder --enable-encoders= --enable-decoders=lzma1,lzma2 --enable-threads=no)
if(VEMTRA_TESTS OR VEMTRA_WINDOWS_MAKE)
  # The builder compresses a large body's blocks on several threads.
  vemtra_build_xz(encoder --enable-encoders=lzma1,lzma2,x86,delta --enable-decoders=lzma1,lzma2,x86,delta
    --enable-threads=vista)
  target_link_libraries(vemtra_lzma INTERFACE
    $<IF:$<BOOL:$<TARGET_PROPERTY:VEMTRA_LZMA_ENCODER>>,vemtra_lzma_encoder,vemtra_lzma_decoder>)
else()
  target_link_libraries(vemtra_lzma INTERFACE vemtra_lzma_decoder)
endif()
