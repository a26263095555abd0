# The Windows appliers: where a build gets them, and what it installs.
#
# The appliers have no threads: they are built with the win32 thread model of
# the mingw-w64 compilers (cmake/mingw-common.cmake), whose C++ runtime needs
# no winpthreads. vemtra-make.exe and the tests use std::thread, which this
# compiler has in the posix model only. So:
#   - a cross build with the win32 compilers builds the appliers and nothing
#     that needs threads (no tests, no vemtra-make.exe);
#   - a cross build with the posix ones builds its appliers in a nested cross
#     build of the same architecture with the win32 ones (appliers/ in its
#     folder, made again with every build) and copies them (and their link
#     maps) into its own app/: vemtra and vemtra-apply are imported targets
#     there, which its tests run;
#   - a native build takes them from the cross builds that
#     VEMTRA_WINDOWS_BUILD_I686 and VEMTRA_WINDOWS_BUILD_X86_64 name (folders
#     configured with cmake/mingw-<arch>.cmake); for one left empty, it
#     cross-builds that architecture itself in windows-<arch>/ with the win32
#     compilers when they are there. Sets vemtra_windows_build_i686 and
#     vemtra_windows_build_x86_64 to the folders, empty for an architecture
#     that has none.
include(ExternalProject)

# vemtra_applier_build(NAME FOLDER ARCH [COPY_TO FOLDER] [CMAKE_ARGS ARGS...]):
# an external project NAME that cross-builds the appliers of ARCH with the
# win32 compilers in FOLDER, with this build's options and the given ones,
# with every build (BUILD_ALWAYS: the step cannot see edits to the sources);
# COPY_TO: then copies them and their link maps there.
function(vemtra_applier_build name dir arch)
  cmake_parse_arguments(ARG "" "COPY_TO" "CMAKE_ARGS" ${ARGN})
  if(CMAKE_GENERATOR MATCHES "Makefiles")
    # A recursive make shares this build's job slots.
    set(build_command $(MAKE) vemtra vemtra-apply)
  else()
    set(build_command ${CMAKE_COMMAND} --build <BINARY_DIR> --target vemtra vemtra-apply)
  endif()
  set(byproducts ${dir}/app/vemtra.exe ${dir}/app/vemtra-apply.exe)
  if(ARG_COPY_TO)
    list(APPEND build_command COMMAND ${CMAKE_COMMAND} -E copy_if_different ${dir}/app/vemtra.exe ${dir}/app/vemtra.map
         ${dir}/app/vemtra-apply.exe ${dir}/app/vemtra-apply.map ${ARG_COPY_TO})
    list(APPEND byproducts ${ARG_COPY_TO}/vemtra.exe ${ARG_COPY_TO}/vemtra-apply.exe)
  endif()
  ExternalProject_Add(${name}
    SOURCE_DIR ${CMAKE_SOURCE_DIR}
    BINARY_DIR ${dir}
    CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/mingw-${arch}.cmake -DVEMTRA_MINGW_THREADS=win32
               -DVEMTRA_TESTS=OFF -DVEMTRA_WINDOWS_MAKE=OFF -DVEMTRA_WERROR=${VEMTRA_WERROR}
               -DVEMTRA_APPLIER_LTO=${VEMTRA_APPLIER_LTO} ${ARG_CMAKE_ARGS}
    CMAKE_CACHE_ARGS -DVEMTRA_DOWNLOAD_SITE:STRING=${VEMTRA_DOWNLOAD_SITE}
                     -DVEMTRA_HOME_PAGE:STRING=${VEMTRA_HOME_PAGE}
    BUILD_COMMAND ${build_command}
    BUILD_ALWAYS ON
    BUILD_BYPRODUCTS ${byproducts}
    INSTALL_COMMAND "")
endfunction()

if(CMAKE_CROSSCOMPILING)
  if(VEMTRA_MINGW_THREADS STREQUAL "win32")
    return()
  endif()
  set(app ${CMAKE_BINARY_DIR}/app)
  vemtra_applier_build(appliers ${CMAKE_BINARY_DIR}/appliers ${CMAKE_SYSTEM_PROCESSOR} COPY_TO ${app}
                       CMAKE_ARGS -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE} -DVEMTRA_XZ_ROOT=${VEMTRA_XZ_ROOT})
  foreach(applier vemtra vemtra-apply)
    add_executable(${applier} IMPORTED GLOBAL)
    set_target_properties(${applier} PROPERTIES IMPORTED_LOCATION ${app}/${applier}.exe)
    add_dependencies(${applier} appliers)
  endforeach()
  return()
endif()

option(VEMTRA_WINDOWS_APPLIERS "Cross-build the Windows appliers that VEMTRA_WINDOWS_BUILD_* do not name" ON)
set(VEMTRA_WINDOWS_BUILD_I686 "" CACHE PATH "A 32-bit Windows cross build to take the appliers from")
set(VEMTRA_WINDOWS_BUILD_X86_64 "" CACHE PATH "A 64-bit Windows cross build to take the appliers from")

# vemtra_windows_build(ARCH RESULT): the folder of ARCH's cross build in RESULT.
function(vemtra_windows_build arch result)
  string(TOUPPER ${arch} ARCH)
  set(given "${VEMTRA_WINDOWS_BUILD_${ARCH}}")
  if(given)
    if(NOT EXISTS "${given}/CMakeCache.txt")
      message(FATAL_ERROR "VEMTRA_WINDOWS_BUILD_${ARCH}: \"${given}\" is no configured build folder")
    endif()
    set(${result} "${given}" PARENT_SCOPE)
    return()
  endif()
  set(${result} "" PARENT_SCOPE)
  if(NOT VEMTRA_WINDOWS_APPLIERS)
    return()
  endif()
  find_program(VEMTRA_MINGW_CXX_${ARCH} ${arch}-w64-mingw32-g++-win32)
  if(NOT VEMTRA_MINGW_CXX_${ARCH})
    string(REPLACE "_" "-" package g++-mingw-w64-${arch}-win32)
    message(STATUS "No ${arch}-w64-mingw32-g++-win32: no ${arch} Windows appliers "
                   "(install ${package} or set VEMTRA_WINDOWS_BUILD_${ARCH})")
    return()
  endif()
  set(dir ${CMAKE_BINARY_DIR}/windows-${arch})
  vemtra_applier_build(windows-${arch} ${dir} ${arch} CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release)
  set(${result} ${dir} PARENT_SCOPE)
endfunction()

vemtra_windows_build(i686 vemtra_windows_build_i686)
vemtra_windows_build(x86_64 vemtra_windows_build_x86_64)

# vemtra-make run from the build tree takes this build's GUI appliers for
# --stub win32 and win64.
foreach(arch i686 x86_64)
  set(${arch}_stub "")
  if(vemtra_windows_build_${arch})
    set(${arch}_stub "${vemtra_windows_build_${arch}}/app/vemtra.exe")
  endif()
endforeach()
target_compile_definitions(vemtra-make PRIVATE
  VEMTRA_BUILD_TREE_MAKE="$<TARGET_FILE:vemtra-make>"
  VEMTRA_BUILD_TREE_WIN32_STUB="${i686_stub}"
  VEMTRA_BUILD_TREE_WIN64_STUB="${x86_64_stub}")

# The installed vemtra-make finds the appliers in ../share/vemtra from its
# own folder (builder/make/stub_lookup.cpp): these folders are fixed.
install(TARGETS vemtra-make vemtra-apply DESTINATION bin)
foreach(arch i686 x86_64)
  if(vemtra_windows_build_${arch})
    install(PROGRAMS ${vemtra_windows_build_${arch}}/app/vemtra.exe DESTINATION share/vemtra
            RENAME vemtra-${arch}.exe)
    install(PROGRAMS ${vemtra_windows_build_${arch}}/app/vemtra-apply.exe DESTINATION share/vemtra
            RENAME vemtra-apply-${arch}.exe)
  endif()
endforeach()
