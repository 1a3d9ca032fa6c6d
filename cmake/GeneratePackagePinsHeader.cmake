# cmake -DPINS_FILE=<pins file> -DHEADER=<header to write> -P GeneratePackagePinsHeader.cmake
#
# Checks a package pins file and writes it as a C++ table of {file name, SHA-256} pairs.
# The file is what sha256sum prints: per line 64 hexadecimal digits, two spaces (or a space and
# "*", its binary mode) and a bare file name. Blank lines and CRLF line ends are accepted;
# anything else stops the build with the line at fault.
cmake_minimum_required(VERSION 3.20)

foreach(required PINS_FILE HEADER)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "GeneratePackagePinsHeader.cmake needs -D${required}=...")
  endif()
endforeach()

function(reject_pins_file problem)
  message(FATAL_ERROR "Package pins file ${PINS_FILE}: ${problem}\n"
    "Each line must read '<64 hexadecimal digits>  <file name>' as sha256sum prints it, "
    "one line per package file name (the last part of its URL).")
endfunction()

if(NOT EXISTS "${PINS_FILE}" OR IS_DIRECTORY "${PINS_FILE}")
  reject_pins_file("no such file")
endif()
file(READ "${PINS_FILE}" remaining)

# Lines are cut out one by one rather than turned into a CMake list, so that no character of
# a file name (";", "[") can change how the file is split.
set(line_number 0)
set(names_seen "\n")
set(table "")
set(pin_count 0)
while(NOT remaining STREQUAL "")
  string(FIND "${remaining}" "\n" line_end)
  if(line_end EQUAL -1)
    set(line "${remaining}")
    set(remaining "")
  else()
    string(SUBSTRING "${remaining}" 0 ${line_end} line)
    math(EXPR next_line "${line_end} + 1")
    string(SUBSTRING "${remaining}" ${next_line} -1 remaining)
  endif()
  math(EXPR line_number "${line_number} + 1")
  string(REGEX REPLACE "\r$" "" line "${line}")
  if(line STREQUAL "")
    continue()
  endif()

  if(NOT line MATCHES "^([0-9A-Fa-f]+) [ *](.*)$")
    reject_pins_file("line ${line_number} is not '<hash>  <file name>': '${line}'")
  endif()
  string(TOLOWER "${CMAKE_MATCH_1}" hash)
  set(name "${CMAKE_MATCH_2}")
  string(LENGTH "${hash}" hash_length)
  if(NOT hash_length EQUAL 64)
    reject_pins_file("line ${line_number}: the hash has ${hash_length} hexadecimal digits, not 64")
  endif()
  if(name STREQUAL "")
    reject_pins_file("line ${line_number} names no file")
  endif()
  if(NOT name MATCHES "^[ -~]+$")
    reject_pins_file("line ${line_number}: the file name '${name}' has characters other than printable ASCII")
  endif()
  foreach(character "/" "\\" "\"" "<" ">" ":" "|" "?" "*")
    string(FIND "${name}" "${character}" at)
    if(NOT at EQUAL -1)
      reject_pins_file("line ${line_number}: '${name}' is not a bare file name (it has '${character}')")
    endif()
  endforeach()
  if(name MATCHES "^ " OR name MATCHES " $")
    reject_pins_file("line ${line_number}: the file name '${name}' begins or ends with a space")
  endif()
  string(FIND "${names_seen}" "\n${name}\n" earlier)
  if(NOT earlier EQUAL -1)
    reject_pins_file("line ${line_number}: '${name}' is pinned more than once")
  endif()
  string(APPEND names_seen "${name}\n")
  string(APPEND table "    {L\"${name}\", L\"${hash}\"},\n")
  math(EXPR pin_count "${pin_count} + 1")
endwhile()
if(pin_count EQUAL 0)
  reject_pins_file("pins no package")
endif()

file(WRITE "${HEADER}" "\
// Generated at build time from ${PINS_FILE}
// by cmake/GeneratePackagePinsHeader.cmake: do not edit.
// The SHA-256 of every prerequisite package that the installer may run, by package file name.
#pragma once

// One pinned package: the last part of its URL and the SHA-256 of its content.
struct PackagePin {
    const wchar_t* fileName;
    const wchar_t* sha256;  // 64 lowercase hexadecimal digits
};

inline constexpr PackagePin kPackagePins[] = {
${table}};
")
