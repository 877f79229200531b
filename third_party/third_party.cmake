# Libraries compiled into the window module instead of being taken from the
# player's machine, where they are often missing (ISA-L, libzip, libarchive
# on lightweight desktops) or come in
# another flavour (libcurl built on GnuTLS, with LDAP, RTMP, SSH, ...).
# third_party/build.sh makes each once per machine and keeps it; here it is
# asked for its folder and the library becomes an imported target:
#
#   valdrenhof::isal    ISA-L's inflate (igzip) and CRC routines
#   valdrenhof::curl    libcurl for HTTP and HTTPS on the system's OpenSSL 3
#   valdrenhof::libzip  libzip for stored and deflated entries
#   valdrenhof::libarchive  libarchive's tar reader, with no back-ends
#
# What they in turn link against is only what the module may need anyway:
# the system's libssl.so.3, libcrypto.so.3 and libz.so.1.
include_guard(GLOBAL)

find_package(OpenSSL 3 REQUIRED GLOBAL)
find_package(ZLIB REQUIRED GLOBAL)
find_package(Threads REQUIRED GLOBAL)

if(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
  set(_deps_cache_default "$ENV{XDG_CACHE_HOME}/valdrenhof-deps")
elseif(DEFINED ENV{HOME} AND NOT "$ENV{HOME}" STREQUAL "")
  set(_deps_cache_default "$ENV{HOME}/.cache/valdrenhof-deps")
else()
  set(_deps_cache_default "${PROJECT_BINARY_DIR}/valdrenhof-deps")
endif()
set(VALDRENHOF_DEPS_CACHE "${_deps_cache_default}" CACHE PATH
    "Where the compiled third-party libraries are kept between builds")

# The same for every build type and for the sanitizer build: these are not
# instrumented, and one compiled copy serves every build folder.
string(JOIN " " _deps_cflags ${VALDRENHOF_HARDENING_FLAGS} -D_FORTIFY_SOURCE=2
       -ffunction-sections -fdata-sections)

function(_valdrenhof_third_party name out_var)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env
            CC=${CMAKE_C_COMPILER}
            VALDRENHOF_DEPS_CFLAGS=${_deps_cflags}
            VALDRENHOF_DEPS_CACHE=${VALDRENHOF_DEPS_CACHE}
            bash ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/build.sh ${name}
    OUTPUT_VARIABLE prefix
    OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR NOT IS_DIRECTORY "${prefix}")
    message(FATAL_ERROR "Could not build ${name} (third_party/build.sh ${name})")
  endif()
  set(${out_var} "${prefix}" PARENT_SCOPE)
endfunction()

function(_valdrenhof_imported target prefix archive)
  add_library(${target} STATIC IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES
    IMPORTED_LOCATION "${prefix}/lib/${archive}"
    INTERFACE_INCLUDE_DIRECTORIES "${prefix}/include"
    INTERFACE_LINK_LIBRARIES "${ARGN}")
endfunction()

if(NOT TARGET valdrenhof::curl)
  _valdrenhof_third_party(isal _isal)
  _valdrenhof_third_party(curl _curl)
  _valdrenhof_third_party(libzip _libzip)
  _valdrenhof_third_party(libarchive _libarchive)

  _valdrenhof_imported(valdrenhof::isal "${_isal}" libisal.a)
  _valdrenhof_imported(valdrenhof::curl "${_curl}" libcurl.a
    OpenSSL::SSL OpenSSL::Crypto ZLIB::ZLIB Threads::Threads)
  set_property(TARGET valdrenhof::curl PROPERTY INTERFACE_COMPILE_DEFINITIONS CURL_STATICLIB)
  _valdrenhof_imported(valdrenhof::libzip "${_libzip}" libzip.a ZLIB::ZLIB)
  _valdrenhof_imported(valdrenhof::libarchive "${_libarchive}" libarchive.a)
  set_property(TARGET valdrenhof::libarchive PROPERTY INTERFACE_COMPILE_DEFINITIONS LIBARCHIVE_STATIC)
endif()
