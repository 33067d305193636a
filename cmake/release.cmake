# The release tree (QM_RELEASE, set by the "release" preset of CMakePresets.json).
#
# The preset carries the real services' addresses. Only the publisher knows the
# update manifest's host and the update key, so they have no default: without
# them the release does not configure. The test tree's shortcuts never reach a
# release: no test key is made, no loopback address counts as public for the
# fetch proxy, and qm_release_check() (called once every setting is known)
# refuses any outside address that is not a public https address.

if(NOT QM_WINDOWS)
  message(FATAL_ERROR "QM_RELEASE: a release is the Windows program; configure it with the release preset "
                      "(cmake --preset release ...), which uses the mingw-w64 toolchain")
endif()

set(QM_TESTS OFF)

set(_qm_missing "")
foreach(v QM_UPDATE_HOST QM_UPDATE_KEY_X QM_UPDATE_KEY_Y)
  if("${${v}}" STREQUAL "")
    list(APPEND _qm_missing ${v})
  endif()
endforeach()
if(_qm_missing)
  string(REPLACE ";" ", " _qm_missing "${_qm_missing}")
  message(FATAL_ERROR
    "A release needs three settings that belong to its publisher: QM_UPDATE_HOST, QM_UPDATE_KEY_X and "
    "QM_UPDATE_KEY_Y (missing: ${_qm_missing}).\n"
    "  QM_UPDATE_HOST   https://host that serves the update manifest (/update/latest.json)\n"
    "  QM_UPDATE_KEY_X  the update key's public half, as scripts/update-key.py gen KEY.pem prints it (X;Y)\n"
    "  QM_UPDATE_KEY_Y\n"
    "For example:\n"
    "  cmake --preset release -DQM_UPDATE_HOST=https://example.org -DQM_UPDATE_KEY_X=... -DQM_UPDATE_KEY_Y=...")
endif()

# Stripped: no symbols in the shipped programs.
add_link_options(-s)

# Every outside address of a release is a public https address.
function(qm_release_check)
  foreach(v QM_NUGET_HOST QM_FONT_HOST QM_REC_RELEASE_HOST QM_REC_API_HOST QM_VOZ_MODEL_BASE QM_OLLAMA_HOST
            QM_UPDATE_HOST)
    set(value "${${v}}")
    set(host "")
    if(value MATCHES "^https://([^/?#]+)")
      string(TOLOWER "${CMAKE_MATCH_1}" host)
    endif()
    string(REGEX REPLACE ":[0-9]*$" "" name "${host}")
    if(host STREQUAL "")
      message(FATAL_ERROR "${v} is \"${value}\": a release needs the https address of the real service")
    endif()
    if(host STREQUAL "${QM_CLOSED_HOST}" OR name MATCHES "^(localhost|127\\.[0-9.]+|0\\.0\\.0\\.0|\\[.*\\])$")
      message(FATAL_ERROR "${v} is \"${value}\": a release never points at this computer")
    endif()
  endforeach()
  foreach(v QM_VOZ_SHA_RAPIDO QM_VOZ_SHA_PRECISO)
    if(NOT "${${v}}" MATCHES "^[0-9a-f]+$")
      message(FATAL_ERROR "${v} is \"${${v}}\": a release needs the model's SHA-256 (64 lower-case hex digits)")
    endif()
    string(LENGTH "${${v}}" n)
    if(NOT n EQUAL 64)
      message(FATAL_ERROR "${v} is \"${${v}}\": a release needs the model's SHA-256 (64 lower-case hex digits)")
    endif()
  endforeach()
endfunction()
