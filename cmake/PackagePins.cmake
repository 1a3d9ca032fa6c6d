# Package pins: the SHA-256 of every prerequisite package that the installer may run, by the
# package's file name (the last part of its URL). A downloaded package whose hash differs, or
# that has no pin, is never run.
#
# FETCHWRIGHT_PACKAGE_PINS names a file in sha256sum format ("<64 hex digits>  <file name>" per
# line): a release build points it at the pins of the real packages. Left empty, the build makes
# our fake packages (tests/e2e/fake_packages), lays them out under <build>/packages/<host>/<path>
# as the download servers serve them (the test server serves that tree) and pins them in
# <build>/package-pins.sha256.
#
# fetchwright_package_pins(<target>)
#   Makes <build>/generated/PackagePins.h from the pins in effect before <target> builds and
#   adds the generated folder to <target>'s include path. A malformed pins file fails the build.
#   The header declares
#     struct PackagePin { const wchar_t* fileName; const wchar_t* sha256; };
#     inline constexpr PackagePin kPackagePins[];        // sha256: 64 lowercase hex digits

set(FETCHWRIGHT_PACKAGE_PINS "" CACHE FILEPATH
    "sha256sum-format file pinning each prerequisite package by file name (empty: build and pin the fake packages)")

function(fetchwright_package_pins target)
  set(scripts ${CMAKE_CURRENT_FUNCTION_LIST_DIR})
  if(NOT FETCHWRIGHT_GENERATED_DIR)
    set(FETCHWRIGHT_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
  endif()
  set(header ${FETCHWRIGHT_GENERATED_DIR}/PackagePins.h)

  if(FETCHWRIGHT_PACKAGE_PINS STREQUAL "")
    set(pins ${CMAKE_BINARY_DIR}/package-pins.sha256)
    _fetchwright_stage_fake_packages(${pins})
  else()
    set(pins ${FETCHWRIGHT_PACKAGE_PINS})
    if(NOT EXISTS ${pins} OR IS_DIRECTORY ${pins})
      message(FATAL_ERROR "FETCHWRIGHT_PACKAGE_PINS: no such file: ${pins}")
    endif()
  endif()

  add_custom_command(OUTPUT ${header}
    COMMAND ${CMAKE_COMMAND} -DPINS_FILE=${pins} -DHEADER=${header} -P ${scripts}/GeneratePackagePinsHeader.cmake
    DEPENDS ${pins} ${scripts}/GeneratePackagePinsHeader.cmake
    COMMENT "Generating PackagePins.h from ${pins}"
    VERBATIM)
  add_custom_target(fetchwright_package_pins DEPENDS ${header})

  add_dependencies(${target} fetchwright_package_pins)
  target_include_directories(${target} PUBLIC ${FETCHWRIGHT_GENERATED_DIR})
endfunction()

# Builds the fake packages and lays them out under <build>/packages/ at the paths of their
# URLs; writes their pins to pins_file.
function(_fetchwright_stage_fake_packages pins_file)
  set(scripts ${CMAKE_CURRENT_FUNCTION_LIST_DIR})
  add_subdirectory(${PROJECT_SOURCE_DIR}/tests/e2e/fake_packages ${CMAKE_BINARY_DIR}/fake_packages)

  set(prerequisites ${FETCHWRIGHT_DOWNLOAD_SERVER_HOST}/software/prerequisites)
  set(layout "FakeWindowsInstaller\t${prerequisites}/WindowsInstaller-KB893803-v2-x86.exe")
  foreach(name
      IE8-WindowsXP-x86-ENU.exe IE8-WindowsServer2003-x86-ENU.exe IE8-WindowsServer2003-x64-ENU.exe
      IE9-WindowsVista-x86-enu.exe IE9-WindowsVista-x64-enu.exe IE9-Windows7-x86-enu.exe IE9-Windows7-x64-enu.exe)
    list(APPEND layout "FakeInternetExplorer\t${prerequisites}/${name}")
  endforeach()
  # The real .NET package is 41 MB; ours is padded to 25 MiB, so that a transfer of it can be
  # cut several times over and continued.
  list(APPEND layout "FakeNet4\t${FETCHWRIGHT_MICROSOFT_SERVER_HOST}/download/5/6/2/562A10F9-C9F4-4313-A044-9C94E0A8FAC8/dotNetFx40_Client_x86_x64.exe\t26214400")

  set(packages_dir ${CMAKE_BINARY_DIR}/packages)
  set(layout_text "")
  set(package_files "")
  foreach(entry IN LISTS layout)
    string(REPLACE "\t" ";" fields "${entry}")
    list(GET fields 0 program)
    list(GET fields 1 place)
    set(padding "")
    list(LENGTH fields field_count)
    if(field_count GREATER 2)
      list(GET fields 2 padding)
      set(padding "\t${padding}")
    endif()
    string(APPEND layout_text "$<TARGET_FILE:${program}>\t${place}${padding}\n")
    list(APPEND package_files ${packages_dir}/${place})
  endforeach()
  set(layout_file ${CMAKE_BINARY_DIR}/package-layout.txt)
  file(GENERATE OUTPUT ${layout_file} CONTENT "${layout_text}")

  add_custom_command(OUTPUT ${pins_file} ${package_files}
    COMMAND ${CMAKE_COMMAND} -DLAYOUT=${layout_file} -DPACKAGES_DIR=${packages_dir} -DPINS_FILE=${pins_file}
            -P ${scripts}/StagePackages.cmake
    DEPENDS FakeWindowsInstaller FakeInternetExplorer FakeNet4 ${layout_file} ${scripts}/StagePackages.cmake
    COMMENT "Laying out and pinning the fake prerequisite packages in ${packages_dir}"
    VERBATIM)
endfunction()
