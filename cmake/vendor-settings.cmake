# Checks the download settings a server owner gives: every mirror is an
# https base URL, and the fallback's pinned digest is 64 hex digits or empty.
# Included by the build, and run on its own (cmake -P) by the tests.
function(valdrenhof_check_vendor_settings mirrors fallback_sha256)
  foreach(mirror IN LISTS mirrors)
    if(NOT mirror MATCHES "^https://[^/ ]+(/[^ ]*)?$")
      message(FATAL_ERROR "VENDOR_DOWNLOAD_MIRRORS: not an https base URL: '${mirror}'")
    endif()
  endforeach()
  if(NOT fallback_sha256 STREQUAL "" AND NOT fallback_sha256 MATCHES "^[0-9a-fA-F]+$")
    message(FATAL_ERROR "VENDOR_FALLBACK_SHA256: not hex digits: '${fallback_sha256}'")
  endif()
  string(LENGTH "${fallback_sha256}" length)
  if(NOT length EQUAL 0 AND NOT length EQUAL 64)
    message(FATAL_ERROR "VENDOR_FALLBACK_SHA256: a SHA-256 has 64 hex digits, not ${length}")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  valdrenhof_check_vendor_settings("${VENDOR_DOWNLOAD_MIRRORS}" "${VENDOR_FALLBACK_SHA256}")
endif()
