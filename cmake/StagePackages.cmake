# cmake -DLAYOUT=<layout file> -DPACKAGES_DIR=<folder> -DPINS_FILE=<pins file> -P StagePackages.cmake
#
# Lays the fake prerequisite packages out as the download servers serve them and pins them.
# The layout file has one line per package: the built program, a tab, and its place below
# PACKAGES_DIR ("<host>/<URL path>"), and optionally a tab and the size in bytes to which the
# package is padded (numbered lines after the program's image, which Windows never loads: a
# byte lost, doubled or moved anywhere changes the package's hash). PACKAGES_DIR is made anew,
# so a changed host leaves no stale tree behind. PINS_FILE gets "<sha256>  <file name>" per file name, as sha256sum prints.
cmake_minimum_required(VERSION 3.20)

foreach(required LAYOUT PACKAGES_DIR PINS_FILE)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "StagePackages.cmake needs -D${required}=...")
  endif()
endforeach()

file(REMOVE_RECURSE "${PACKAGES_DIR}")
file(STRINGS "${LAYOUT}" entries)
set(pins "")
# Appends numbered lines to path until it holds at least size bytes.
function(pad_package path size)
  set(lines "")
  foreach(line RANGE 1023)
    string(APPEND lines "padding @ line ${line}\n")
  endforeach()
  file(SIZE "${path}" current)
  set(block 0)
  while(current LESS size)
    string(REPLACE "@" "${block}" numbered "${lines}")
    file(APPEND "${path}" "${numbered}")
    string(LENGTH "${numbered}" added)
    math(EXPR current "${current} + ${added}")
    math(EXPR block "${block} + 1")
  endwhile()
endfunction()

foreach(entry IN LISTS entries)
  if(NOT entry MATCHES "^([^\t]+)\t([^\t]+)(\t([0-9]+))?$")
    message(FATAL_ERROR "${LAYOUT}: malformed line '${entry}'")
  endif()
  set(program "${CMAKE_MATCH_1}")
  set(destination "${PACKAGES_DIR}/${CMAKE_MATCH_2}")
  set(padded_size "${CMAKE_MATCH_4}")
  get_filename_component(file_name "${destination}" NAME)
  configure_file("${program}" "${destination}" COPYONLY)
  if(padded_size)
    pad_package("${destination}" ${padded_size})
  endif()
  file(SHA256 "${destination}" hash)
  if(DEFINED "pinned_${file_name}")   # one pin per file name
    if(NOT "${pinned_${file_name}}" STREQUAL hash)
      message(FATAL_ERROR "${LAYOUT}: two different packages are named ${file_name}")
    endif()
  else()
    set("pinned_${file_name}" "${hash}")
    string(APPEND pins "${hash}  ${file_name}\n")
  endif()
endforeach()
file(WRITE "${PINS_FILE}" "${pins}")
