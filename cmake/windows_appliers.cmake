# The Windows appliers of a native build, and what it installs.
#
# vemtra-make makes self-applying patches from the Windows appliers of a
# cross build. VEMTRA_WINDOWS_BUILD_I686 and VEMTRA_WINDOWS_BUILD_X86_64 name
# existing ones (folders configured with cmake/mingw-<arch>.cmake); for one
# left empty, the native build cross-builds that architecture itself in
# windows-<arch>/ when its mingw compiler is there. Sets
# vemtra_windows_build_i686 and vemtra_windows_build_x86_64 to the folders,
# empty for an architecture that has none.
if(CMAKE_CROSSCOMPILING)
  return()
endif()

include(ExternalProject)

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
  find_program(VEMTRA_MINGW_CXX_${ARCH} ${arch}-w64-mingw32-g++-posix)
  if(NOT VEMTRA_MINGW_CXX_${ARCH})
    message(STATUS "No ${arch}-w64-mingw32-g++-posix: no ${arch} Windows appliers "
                   "(install mingw-w64 or set VEMTRA_WINDOWS_BUILD_${ARCH})")
    return()
  endif()

  set(dir ${CMAKE_BINARY_DIR}/windows-${arch})
  if(CMAKE_GENERATOR MATCHES "Makefiles")
    # A recursive make shares this build's job slots.
    set(build_command $(MAKE) vemtra vemtra-apply)
  else()
    set(build_command ${CMAKE_COMMAND} --build <BINARY_DIR> --target vemtra vemtra-apply)
  endif()
  # Built every time (BUILD_ALWAYS): the step cannot see edits to the sources.
  ExternalProject_Add(windows-${arch}
    SOURCE_DIR ${CMAKE_SOURCE_DIR}
    BINARY_DIR ${dir}
    CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/mingw-${arch}.cmake
               -DCMAKE_BUILD_TYPE=Release -DVEMTRA_TESTS=OFF -DVEMTRA_WINDOWS_MAKE=OFF
               -DVEMTRA_WERROR=${VEMTRA_WERROR}
    CMAKE_CACHE_ARGS -DVEMTRA_DOWNLOAD_SITE:STRING=${VEMTRA_DOWNLOAD_SITE}
                     -DVEMTRA_HOME_PAGE:STRING=${VEMTRA_HOME_PAGE}
    BUILD_COMMAND ${build_command}
    BUILD_ALWAYS ON
    BUILD_BYPRODUCTS ${dir}/app/vemtra.exe ${dir}/app/vemtra-apply.exe
    INSTALL_COMMAND "")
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
