# Libraries that Debian builds for Linux only come to a Windows cross build
# as Debian's source packages, fetched at configure time:
#   - `apt-get source` through a sources list of the build's own (one deb-src
#     line for the archive that the machine's apt sources name for bookworm,
#     or VEMTRA_DEBIAN_ARCHIVE; the machine's apt set-up is not touched);
#     apt checks the signed hashes, and the caller pins the version and the
#     .dsc's SHA-256;
#   - dpkg-source checks the tarballs against the .dsc and applies Debian's
#     patches;
#   - the unpacked source stays in the build folder, so a rebuild fetches
#     nothing.
# A new Debian revision of bookworm replaces a pinned one in the archive:
# then take the version and the .dsc's Checksums-Sha256 line from
# `apt-cache showsrc PACKAGE` with the sources list written here
# (<build>/<package>/apt/).
include_guard(GLOBAL)

set(VEMTRA_DEBIAN_ARCHIVE "" CACHE STRING
    "The Debian archive for the libraries' sources; empty: the machine's apt source for bookworm")

# vemtra_debian_run(WHAT FOLDER LOG COMMAND...): runs the command in FOLDER,
# its output into LOG; stops the configuration when it fails, the message
# opening with WHAT.
function(vemtra_debian_run what folder log)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${folder} RESULT_VARIABLE failed
                  OUTPUT_FILE ${log} ERROR_FILE ${log})
  if(failed)
    file(READ ${log} output)
    message(FATAL_ERROR "${what}: \"${ARGN}\" failed (${failed}), see ${log}:\n${output}")
  endif()
endfunction()

# vemtra_debian_archive(WHAT RESULT): the archive URI of the first apt source
# of the machine for bookworm's main component (a mirror or a proxy it uses),
# from one-line and deb822 sources files.
function(vemtra_debian_archive what result)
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
  message(FATAL_ERROR "${what}: the machine's apt sources name no Debian archive for bookworm main; "
                      "set VEMTRA_DEBIAN_ARCHIVE to one")
endfunction()

# vemtra_debian_source(WHAT PACKAGE VERSION DSC_SHA256 ROOT): the source
# package PACKAGE=VERSION unpacked into ROOT/source-VERSION, unless it is
# there already. WHAT opens the messages ("liblzma for Windows").
function(vemtra_debian_source what package version dsc_sha256 root)
  set(source ${root}/source-${version})
  if(IS_DIRECTORY ${source})
    return()
  endif()
  message(STATUS "${what}: fetching Debian's ${package} ${version} source")
  set(apt ${root}/apt)
  set(download ${root}/download)
  file(REMOVE_RECURSE ${apt} ${download})
  file(MAKE_DIRECTORY ${apt}/sources.list.d ${apt}/preferences.d ${apt}/lists/partial
                      ${apt}/cache/archives/partial ${download})
  vemtra_debian_archive(${what} archive)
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
  vemtra_debian_run(${what} ${root} ${root}/apt-update.log apt-get ${options} update)
  vemtra_debian_run(${what} ${download} ${root}/apt-source.log
                    apt-get ${options} source --download-only ${package}=${version})
  set(dsc ${download}/${package}_${version}.dsc)
  file(SHA256 ${dsc} sha256)
  if(NOT sha256 STREQUAL dsc_sha256)
    message(FATAL_ERROR "${what}: ${dsc} has SHA-256 ${sha256}, not the pinned ${dsc_sha256}")
  endif()
  # Unpacked under a name of its own, it takes its place only when complete.
  file(REMOVE_RECURSE ${source}.unpacking)
  vemtra_debian_run(${what} ${root} ${root}/dpkg-source.log dpkg-source -x ${dsc} ${source}.unpacking)
  file(RENAME ${source}.unpacking ${source})
endfunction()
