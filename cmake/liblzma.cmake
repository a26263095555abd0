# liblzma: the .xz decoder of the appliers (compressed containers) and the
# encoder of the builder.
#
# Natively it is Debian's liblzma-dev. Debian builds no liblzma for mingw,
# so a Windows cross build builds it from Debian's xz-utils source package,
# at configure time, into xz-utils/ in the build folder:
#   - the source is fetched with `apt-get source` through a sources list of
#     its own (one deb-src line for the archive that the machine's apt
#     sources name for bookworm, or VEMTRA_DEBIAN_ARCHIVE; the machine's apt
#     set-up is not touched); apt checks the signed hashes, and the version
#     and the .dsc's SHA-256 are pinned here;
#   - the appliers link a static decoder-only build (LZMA1/LZMA2 decoders,
#     the CRC32 check, no threads, the small variant), the test programs of
#     a build with tests a second one that also encodes;
#   - what was fetched and built stays there, so a rebuild fetches nothing.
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

# A new Debian revision of bookworm replaces this one in the archive: then
# take the version and the .dsc's Checksums-Sha256 line from
# `apt-cache showsrc xz-utils` with the sources list below.
set(VEMTRA_XZ_VERSION 5.4.1-1+deb12u1)
set(VEMTRA_XZ_DSC_SHA256 38f98e356f7e7e89b0920d39c55dd5f3d1a9f2684bff83c8b4890561e1832e94)
set(VEMTRA_DEBIAN_ARCHIVE "" CACHE STRING
    "The Debian archive for xz-utils' source; empty: the one the machine's apt sources name for bookworm")

set(xz_root ${CMAKE_BINARY_DIR}/xz-utils)
set(xz_source ${xz_root}/source-${VEMTRA_XZ_VERSION})

# vemtra_xz_run(LOG COMMAND...): runs the command in the folder xz_work, its
# output into LOG; stops the configuration when it fails.
function(vemtra_xz_run log)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${xz_work} RESULT_VARIABLE failed
                  OUTPUT_FILE ${log} ERROR_FILE ${log})
  if(failed)
    file(READ ${log} output)
    message(FATAL_ERROR "liblzma for Windows: \"${ARGN}\" failed (${failed}), see ${log}:\n${output}")
  endif()
endfunction()

# vemtra_debian_archive(RESULT): the archive URI of the first apt source of
# the machine for bookworm's main component (a mirror or a proxy it uses),
# from one-line and deb822 sources files.
function(vemtra_debian_archive result)
  if(VEMTRA_DEBIAN_ARCHIVE)
    set(${result} ${VEMTRA_DEBIAN_ARCHIVE} PARENT_SCOPE)
    return()
  endif()
  file(GLOB one_line /etc/apt/sources.list /etc/apt/sources.list.d/*.list)
  foreach(list ${one_line})
    file(STRINGS ${list} lines REGEX "^[ \t]*deb[ \t]")
    foreach(line ${lines})
      if(line MATCHES "^[ \t]*deb[ \t]+(\\[[^]]*\\][ \t]+)?([^ \t]+)[ \t]+bookworm[ \t].*main")
        set(${result} ${CMAKE_MATCH_2} PARENT_SCOPE)
        return()
      endif()
    endforeach()
  endforeach()
  file(GLOB deb822 /etc/apt/sources.list.d/*.sources)
  foreach(sources ${deb822})
    file(READ ${sources} text)
    string(REPLACE ";" "," text "${text}")
    string(REGEX REPLACE "\n[ \t]*\n" ";" stanzas "${text}")
    foreach(stanza ${stanzas})
      set(stanza "\n${stanza}\n")
      if(stanza MATCHES "\nTypes:[^\n]*[ \t]deb[ \t\n]"
         AND stanza MATCHES "\nSuites:[^\n]*[ \t]bookworm[ \t\n]"
         AND stanza MATCHES "\nComponents:[^\n]*[ \t]main[ \t\n]"
         AND stanza MATCHES "\nURIs:[ \t]*([^ \t\n]+)")
        set(${result} ${CMAKE_MATCH_1} PARENT_SCOPE)
        return()
      endif()
    endforeach()
  endforeach()
  message(FATAL_ERROR "liblzma for Windows: the machine's apt sources name no Debian archive for bookworm "
                      "main; set VEMTRA_DEBIAN_ARCHIVE to one")
endfunction()

function(vemtra_fetch_xz_source)
  if(EXISTS ${xz_source}/configure)
    return()
  endif()
  message(STATUS "liblzma for Windows: fetching Debian's xz-utils ${VEMTRA_XZ_VERSION} source")
  set(apt ${xz_root}/apt)
  file(REMOVE_RECURSE ${apt} ${xz_root}/download)
  file(MAKE_DIRECTORY ${apt}/sources.list.d ${apt}/preferences.d ${apt}/lists/partial
                      ${apt}/cache/archives/partial ${xz_root}/download)
  vemtra_debian_archive(archive)
  file(WRITE ${apt}/sources.list
       "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] ${archive} bookworm main\n")
  file(WRITE ${apt}/preferences "")
  set(options -o Dir::Etc::SourceList=${apt}/sources.list -o Dir::Etc::SourceParts=${apt}/sources.list.d
              -o Dir::Etc::Preferences=${apt}/preferences -o Dir::Etc::PreferencesParts=${apt}/preferences.d
              -o Dir::State::Lists=${apt}/lists -o Dir::Cache=${apt}/cache)
  execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(uid STREQUAL "0")
    # apt run as root would download as its own user, who cannot write here.
    list(APPEND options -o APT::Sandbox::User=root)
  endif()
  set(xz_work ${xz_root})
  vemtra_xz_run(${xz_root}/apt-update.log apt-get ${options} update)
  set(xz_work ${xz_root}/download)
  vemtra_xz_run(${xz_root}/apt-source.log apt-get ${options} source --download-only
                xz-utils=${VEMTRA_XZ_VERSION})
  set(dsc ${xz_root}/download/xz-utils_${VEMTRA_XZ_VERSION}.dsc)
  file(SHA256 ${dsc} sha256)
  if(NOT sha256 STREQUAL VEMTRA_XZ_DSC_SHA256)
    message(FATAL_ERROR "liblzma for Windows: ${dsc} has SHA-256 ${sha256}, not the pinned "
                        "${VEMTRA_XZ_DSC_SHA256}")
  endif()
  # dpkg-source checks the tarballs against the .dsc's hashes and applies
  # Debian's patches.
  file(REMOVE_RECURSE ${xz_source}.unpacking)
  vemtra_xz_run(${xz_root}/dpkg-source.log dpkg-source -x ${dsc} ${xz_source}.unpacking)
  file(RENAME ${xz_source}.unpacking ${xz_source})
endfunction()

# vemtra_build_xz(NAME CONFIGURE_OPTIONS...): liblzma built with the options
# into xz-utils/NAME, unless a build with the same version and options is
# there; defines the imported target vemtra_lzma_NAME.
function(vemtra_build_xz name)
  set(prefix ${xz_root}/${name})
  set(cflags "-Os -ffunction-sections -fdata-sections -fno-asynchronous-unwind-tables -fno-unwind-tables")
  set(stamp "${VEMTRA_XZ_VERSION} ${CMAKE_C_COMPILER} ${cflags} ${ARGN}")
  set(library ${prefix}/lib/liblzma.a)
  if(EXISTS ${prefix}/stamp)
    file(READ ${prefix}/stamp built)
  endif()
  if(NOT EXISTS ${library} OR NOT built STREQUAL stamp)
    vemtra_fetch_xz_source()
    message(STATUS "liblzma for Windows: building ${name}")
    file(REMOVE_RECURSE ${prefix} ${xz_root}/build-${name})
    file(MAKE_DIRECTORY ${xz_root}/build-${name})
    set(xz_work ${xz_root}/build-${name})
    vemtra_xz_run(${xz_root}/${name}-configure.log ${xz_source}/configure
      --host=${CMAKE_SYSTEM_PROCESSOR}-w64-mingw32 --prefix=${prefix} CC=${CMAKE_C_COMPILER} CFLAGS=${cflags}
      --disable-shared --enable-static ${ARGN} --enable-checks=crc32 --enable-threads=no --enable-small
      --disable-xz --disable-xzdec --disable-lzmadec --disable-lzmainfo --disable-lzma-links --disable-scripts
      --disable-doc --disable-nls --disable-rpath)
    vemtra_xz_run(${xz_root}/${name}-build.log make -j4 -C src/liblzma install)
    file(WRITE ${prefix}/stamp "${stamp}")
  endif()
  add_library(vemtra_lzma_${name} STATIC IMPORTED GLOBAL)
  set_target_properties(vemtra_lzma_${name} PROPERTIES IMPORTED_LOCATION ${library}
                        INTERFACE_INCLUDE_DIRECTORIES ${prefix}/include
                        INTERFACE_COMPILE_DEFINITIONS LZMA_API_STATIC)
endfunction()

vemtra_build_xz(decoder --enable-encoders= --enable-decoders=lzma1,lzma2)
if(VEMTRA_TESTS)
  vemtra_build_xz(encoder --enable-encoders=lzma1,lzma2 --enable-decoders=lzma1,lzma2)
  target_link_libraries(vemtra_lzma INTERFACE
    $<IF:$<BOOL:$<TARGET_PROPERTY:VEMTRA_LZMA_ENCODER>>,vemtra_lzma_encoder,vemtra_lzma_decoder>)
else()
  target_link_libraries(vemtra_lzma INTERFACE vemtra_lzma_decoder)
endif()
