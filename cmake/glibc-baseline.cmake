# The oldest C library the carried full program and the window module run
# on. They are linked against Debian 11's glibc 2.31, which
# third_party/glibc-baseline.sh fetches once per machine, so the linker can
# bind them only to symbol versions that every glibc since has. They are
# still compiled with this machine's headers; src/app/glibc_baseline.cpp
# supplies the few entry points those headers and the static libstdc++ and
# unwinder lead to that 2.31 lacks.
#
#   VALDRENHOF_GLIBC_BASELINE   the release linked against ("2.31"), which the
#                               shipped executable asks of the system
#   valdrenhof_glibc_baseline(TARGET)   links TARGET against it, with the C++
#                                       runtime compiled in
#
# Where the folder cannot be made (no Debian mirror, no network), the
# targets are linked against this machine's C library with a warning;
# glibc_baseline_tests then fail, naming the newer versions they need.
include_guard(GLOBAL)

set(_glibc_sysroot "")
if(NOT VALDRENHOF_SANITIZE)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env VALDRENHOF_DEPS_CACHE=${VALDRENHOF_DEPS_CACHE}
            bash ${PROJECT_SOURCE_DIR}/third_party/glibc-baseline.sh
    OUTPUT_VARIABLE _glibc_out OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE _glibc_rc)
  if(_glibc_rc EQUAL 0 AND EXISTS "${_glibc_out}/.complete")
    set(_glibc_sysroot "${_glibc_out}")
  endif()
endif()

if(_glibc_sysroot)
  file(STRINGS "${_glibc_sysroot}/.complete" _glibc_package LIMIT_COUNT 1)
  string(REGEX MATCH "^[0-9]+\\.[0-9]+" _glibc_release "${_glibc_package}")
else()
  execute_process(COMMAND getconf GNU_LIBC_VERSION OUTPUT_VARIABLE _glibc_here OUTPUT_STRIP_TRAILING_WHITESPACE)
  string(REGEX MATCH "[0-9]+\\.[0-9]+" _glibc_release "${_glibc_here}")
  if(NOT VALDRENHOF_SANITIZE)
    message(WARNING "No glibc 2.31 to link the full program and window module against "
                    "(third_party/glibc-baseline.sh failed); they will need glibc ${_glibc_release}")
  endif()
endif()
# Seen by the tests' folders too.
set(VALDRENHOF_GLIBC_BASELINE "${_glibc_release}" CACHE INTERNAL "")

function(valdrenhof_glibc_baseline target)
  # The C++ runtime goes in too: the systems of glibc 2.31 have GCC 10's
  # libstdc++ and unwinder, older than the ones this is built with.
  target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
  if(NOT _glibc_sysroot)
    return()
  endif()
  set(s ${_glibc_sysroot})
  target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src/app/glibc_baseline.cpp)
  # The folder's start files and C library come before this machine's, which
  # the compiler driver would otherwise search first; every other library is
  # still this machine's.
  target_link_options(${target} PRIVATE --sysroot=${s} -B${s}/usr/lib/x86_64-linux-gnu/
                      -L${s}/usr/lib/x86_64-linux-gnu -L${s}/lib/x86_64-linux-gnu)
  # Before 2.34 threads and dlopen live in libraries of their own.
  target_link_libraries(${target} PRIVATE pthread dl)
endfunction()
