# Authenticode signing of the installer (SHA-256, osslsigncode), run after the link, which has
# stripped the executable in a release.
#
# A release passes the maker's certificate from outside the repository, either
#   -DFETCHWRIGHT_SIGNING_CERTIFICATE=<chain.pem> -DFETCHWRIGHT_SIGNING_KEY=<key.pem>
# or
#   -DFETCHWRIGHT_SIGNING_PKCS12=<file.pfx>
# with -DFETCHWRIGHT_SIGNING_PASSWORD_FILE=<file> for an encrypted key and
# -DFETCHWRIGHT_TIMESTAMP_URL=<RFC 3161 server> for a time stamp. scripts/sign.sh does the work.
#
# Without a certificate the build makes a throwaway one (scripts/lib/make-test-certificate.sh)
# in <build>/test-signing/ and signs with it, so that test builds are signed as releases are and
# the tests can verify the signature against its CA, test-ca.pem. That CA is trusted nowhere.
#
# fetchwright_sign(<target>)
#   Signs <target>'s file after each link; sets FETCHWRIGHT_SIGNING_CA (in the caller's scope)
#   to the throwaway CA, or to nothing when the maker's certificate is used.

set(FETCHWRIGHT_SIGNING_CERTIFICATE "" CACHE FILEPATH
    "Code-signing certificate and chain (PEM or DER); empty: a throwaway test certificate")
set(FETCHWRIGHT_SIGNING_KEY "" CACHE FILEPATH "Private key of FETCHWRIGHT_SIGNING_CERTIFICATE")
set(FETCHWRIGHT_SIGNING_PKCS12 "" CACHE FILEPATH
    "Certificate chain and key in one PKCS#12 file, instead of FETCHWRIGHT_SIGNING_CERTIFICATE and _KEY")
set(FETCHWRIGHT_SIGNING_PASSWORD_FILE "" CACHE FILEPATH "File whose first line is the key's passphrase")
set(FETCHWRIGHT_TIMESTAMP_URL "" CACHE STRING "RFC 3161 time-stamping server; empty: no time stamp")

function(fetchwright_sign target)
  find_program(FETCHWRIGHT_OSSLSIGNCODE osslsigncode)
  if(NOT FETCHWRIGHT_OSSLSIGNCODE)
    message(FATAL_ERROR "osslsigncode is missing (Debian package osslsigncode); scripts/test.sh installs it")
  endif()
  set(sign ${PROJECT_SOURCE_DIR}/scripts/sign.sh)
  set(signing_ca "")

  if(NOT FETCHWRIGHT_SIGNING_PKCS12 STREQUAL "")
    if(NOT FETCHWRIGHT_SIGNING_CERTIFICATE STREQUAL "" OR NOT FETCHWRIGHT_SIGNING_KEY STREQUAL "")
      message(FATAL_ERROR "FETCHWRIGHT_SIGNING_PKCS12 replaces FETCHWRIGHT_SIGNING_CERTIFICATE and _KEY: give one or the other")
    endif()
    set(credentials --pkcs12 ${FETCHWRIGHT_SIGNING_PKCS12})
    set(inputs ${FETCHWRIGHT_SIGNING_PKCS12})
  elseif(NOT FETCHWRIGHT_SIGNING_CERTIFICATE STREQUAL "")
    if(FETCHWRIGHT_SIGNING_KEY STREQUAL "")
      message(FATAL_ERROR "FETCHWRIGHT_SIGNING_CERTIFICATE needs FETCHWRIGHT_SIGNING_KEY")
    endif()
    set(credentials --certificate ${FETCHWRIGHT_SIGNING_CERTIFICATE} --key ${FETCHWRIGHT_SIGNING_KEY})
    set(inputs ${FETCHWRIGHT_SIGNING_CERTIFICATE} ${FETCHWRIGHT_SIGNING_KEY})
  else()
    find_program(FETCHWRIGHT_OPENSSL openssl)
    if(NOT FETCHWRIGHT_OPENSSL)
      message(FATAL_ERROR "openssl is missing (Debian package openssl): it makes the throwaway signing certificate")
    endif()
    message(STATUS "Signing with a throwaway test certificate: a release sets FETCHWRIGHT_SIGNING_CERTIFICATE "
                   "and FETCHWRIGHT_SIGNING_KEY, or FETCHWRIGHT_SIGNING_PKCS12")
    set(dir ${CMAKE_BINARY_DIR}/test-signing)
    set(make_certificate ${PROJECT_SOURCE_DIR}/scripts/lib/make-test-certificate.sh)
    add_custom_command(OUTPUT ${dir}/test-ca.pem ${dir}/test-signing.pem ${dir}/test-signing.key
      COMMAND bash ${make_certificate} ${dir}
      DEPENDS ${make_certificate}
      COMMENT "Making a throwaway code-signing certificate in ${dir}"
      VERBATIM)
    add_custom_target(${target}_test_signing_certificate DEPENDS ${dir}/test-ca.pem ${dir}/test-signing.pem)
    add_dependencies(${target} ${target}_test_signing_certificate)
    set(credentials --certificate ${dir}/test-signing.pem --key ${dir}/test-signing.key)
    set(inputs ${dir}/test-signing.pem ${dir}/test-signing.key)
    set(signing_ca ${dir}/test-ca.pem)
  endif()

  if(NOT FETCHWRIGHT_SIGNING_PASSWORD_FILE STREQUAL "")
    list(APPEND credentials --password-file ${FETCHWRIGHT_SIGNING_PASSWORD_FILE})
  endif()
  set(timestamp "")
  if(NOT FETCHWRIGHT_TIMESTAMP_URL STREQUAL "")
    set(timestamp --timestamp ${FETCHWRIGHT_TIMESTAMP_URL})
  endif()

  # A new certificate relinks, and so re-signs, the executable.
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${inputs} ${sign})
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND bash ${sign} ${credentials} ${timestamp} --remove-on-failure $<TARGET_FILE:${target}>
    VERBATIM)
  set(FETCHWRIGHT_SIGNING_CA ${signing_ca} PARENT_SCOPE)
endfunction()
