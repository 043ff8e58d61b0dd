# Code signing of the project's programs.
#
# A program's signature is a detached CMS (PKCS#7) signature over the program file's exact bytes,
# stored beside it as "<program>.sig". Peers are accepted only when their signature chains to the
# one trust anchor compiled into platform/codesign and the signer's common name contains the
# signing company's name. Both are build settings:
#
#   ZV_CODESIGN_COMPANY       legal name of the signing company (default "Tessarow")
#   ZV_CODESIGN_ANCHOR        PEM trust anchor compiled into the verifier
#   ZV_CODESIGN_SIGNING_CERT  PEM signing certificate issued under that anchor
#   ZV_CODESIGN_SIGNING_KEY   PEM private key of the signing certificate
#
# When ZV_CODESIGN_ANCHOR is left empty the build makes a development anchor and a signing
# certificate under it with openssl, in ${CMAKE_BINARY_DIR}/codesign, once per build folder
# (again when the company name changes). Their files are:
#
#   ZV_CODESIGN_DEV_ANCHOR_KEY  the development anchor's private key (empty with a given anchor);
#                               tests use it to issue certificates under the build's anchor
#
#   zv_codesign(<target>)
#     Signs the target's file after each build into "$<TARGET_FILE:target>.sig".

set(ZV_CODESIGN_COMPANY "Tessarow" CACHE STRING "Legal name of the company that signs the programs")
set(ZV_CODESIGN_ANCHOR "" CACHE FILEPATH "PEM trust anchor of program signatures (empty: development anchor)")
set(ZV_CODESIGN_SIGNING_CERT "" CACHE FILEPATH "PEM signing certificate (with ZV_CODESIGN_ANCHOR)")
set(ZV_CODESIGN_SIGNING_KEY "" CACHE FILEPATH "PEM signing key (with ZV_CODESIGN_ANCHOR)")

if(ZV_CODESIGN_COMPANY STREQUAL "" OR ZV_CODESIGN_COMPANY MATCHES "[\"/\\\\+=*\n\r\t]")
  message(FATAL_ERROR "ZV_CODESIGN_COMPANY must be a plain, non-empty name "
                      "(no quote, slash, backslash, plus, equals or star): '${ZV_CODESIGN_COMPANY}'")
endif()

find_program(ZV_OPENSSL_PROGRAM openssl REQUIRED)

function(_zv_openssl)
  execute_process(COMMAND ${ZV_OPENSSL_PROGRAM} ${ARGN}
                  RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE errors)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "openssl ${ARGN} failed: ${errors}")
  endif()
endfunction()

function(_zv_make_development_signing dir company)
  file(MAKE_DIRECTORY ${dir})
  set(ec -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
  _zv_openssl(req -x509 -new ${ec} -days 3650 -sha256
              -keyout ${dir}/anchor.key -out ${dir}/anchor.pem
              -subj "/O=${company}/CN=${company} Development Root"
              -addext "basicConstraints=critical,CA:TRUE"
              -addext "keyUsage=critical,keyCertSign,cRLSign")
  _zv_openssl(req -new ${ec} -sha256
              -keyout ${dir}/signing.key -out ${dir}/signing.csr
              -subj "/O=${company}/CN=Developer ID Application: ${company} (Development)")
  file(WRITE ${dir}/signing.ext
       "basicConstraints=critical,CA:FALSE\n"
       "keyUsage=critical,digitalSignature\n"
       "extendedKeyUsage=critical,codeSigning\n"
       "subjectKeyIdentifier=hash\n"
       "authorityKeyIdentifier=keyid\n")
  string(RANDOM LENGTH 16 ALPHABET 0123456789abcdef serial)
  _zv_openssl(x509 -req -in ${dir}/signing.csr -CA ${dir}/anchor.pem -CAkey ${dir}/anchor.key
              -set_serial 0x7${serial} -days 3650 -sha256
              -extfile ${dir}/signing.ext -out ${dir}/signing.pem)
  file(REMOVE ${dir}/signing.csr)
  file(WRITE ${dir}/company.txt "${company}")
endfunction()

if(ZV_CODESIGN_ANCHOR STREQUAL "")
  set(_zv_dev_dir ${CMAKE_BINARY_DIR}/codesign)
  set(_zv_dev_company "")
  if(EXISTS ${_zv_dev_dir}/company.txt)
    file(READ ${_zv_dev_dir}/company.txt _zv_dev_company)
  endif()
  if(NOT _zv_dev_company STREQUAL ZV_CODESIGN_COMPANY OR NOT EXISTS ${_zv_dev_dir}/signing.pem)
    message(STATUS "Making a development code-signing anchor for '${ZV_CODESIGN_COMPANY}'")
    _zv_make_development_signing(${_zv_dev_dir} "${ZV_CODESIGN_COMPANY}")
  endif()
  set(ZV_CODESIGN_ANCHOR_PEM ${_zv_dev_dir}/anchor.pem)
  set(ZV_CODESIGN_DEV_ANCHOR_KEY ${_zv_dev_dir}/anchor.key)
  set(ZV_CODESIGN_CERT_PEM ${_zv_dev_dir}/signing.pem)
  set(ZV_CODESIGN_KEY_PEM ${_zv_dev_dir}/signing.key)
else()
  if(NOT EXISTS "${ZV_CODESIGN_ANCHOR}")
    message(FATAL_ERROR "ZV_CODESIGN_ANCHOR does not exist: ${ZV_CODESIGN_ANCHOR}")
  endif()
  set(ZV_CODESIGN_ANCHOR_PEM ${ZV_CODESIGN_ANCHOR})
  set(ZV_CODESIGN_DEV_ANCHOR_KEY "")
  set(ZV_CODESIGN_CERT_PEM ${ZV_CODESIGN_SIGNING_CERT})
  set(ZV_CODESIGN_KEY_PEM ${ZV_CODESIGN_SIGNING_KEY})
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ZV_CODESIGN_ANCHOR_PEM})

function(zv_codesign target)
  if(ZV_CODESIGN_CERT_PEM STREQUAL "" OR ZV_CODESIGN_KEY_PEM STREQUAL "")
    message(FATAL_ERROR "zv_codesign(${target}): set ZV_CODESIGN_SIGNING_CERT and "
                        "ZV_CODESIGN_SIGNING_KEY to sign under ZV_CODESIGN_ANCHOR")
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${ZV_OPENSSL_PROGRAM} cms -sign -binary -md sha256
            -in $<TARGET_FILE:${target}>
            -signer ${ZV_CODESIGN_CERT_PEM} -inkey ${ZV_CODESIGN_KEY_PEM}
            -outform DER -out $<TARGET_FILE:${target}>.sig
    COMMENT "Signing ${target}"
    VERBATIM)
endfunction()
