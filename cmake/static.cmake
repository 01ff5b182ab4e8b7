# -DDNSPIN_STATIC=ON: every program links statically, with no shared object
# at all, so that the one file runs on any Linux of its architecture.
#
# libcurl is tools/static-curl's minimal build of Debian's curl source (HTTPS,
# HTTP/2, zlib, the proxy, c-ares); the script builds it on the first
# configure and prints the cached build afterwards. Debian's libcurl.a cannot
# serve: it needs krb5's GSSAPI, which has no static archive. OpenSSL,
# nghttp2, c-ares and zlib are Debian's own static archives (their -dev
# packages ship them). Sets up the targets CURL::libcurl, OpenSSL::SSL,
# OpenSSL::Crypto and ZLIB::ZLIB that the default build gets from the
# find modules.

if(DNSPIN_CROSS_ARCH)
  set(_dnspin_static_arch ${DNSPIN_CROSS_ARCH})
else()
  execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE _dnspin_static_arch
                  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
endif()
message(STATUS "Static libcurl for ${_dnspin_static_arch}: tools/static-curl (cached after the first build)")
execute_process(COMMAND "${PROJECT_SOURCE_DIR}/tools/static-curl" ${_dnspin_static_arch}
                OUTPUT_VARIABLE DNSPIN_STATIC_CURL OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE _dnspin_static_status)
if(NOT _dnspin_static_status EQUAL 0)
  message(FATAL_ERROR "tools/static-curl ${_dnspin_static_arch} failed (see above)")
endif()

# Archives only, from here on: find_library takes no .so.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
set(OPENSSL_USE_STATIC_LIBS TRUE)
find_package(OpenSSL 3 REQUIRED)
find_package(ZLIB REQUIRED)
find_library(DNSPIN_NGHTTP2_LIBRARY nghttp2 REQUIRED)
find_library(DNSPIN_CARES_LIBRARY cares REQUIRED)
mark_as_advanced(DNSPIN_NGHTTP2_LIBRARY DNSPIN_CARES_LIBRARY)

add_library(CURL::libcurl STATIC IMPORTED)
set_target_properties(CURL::libcurl PROPERTIES
  IMPORTED_LOCATION "${DNSPIN_STATIC_CURL}/lib/libcurl.a"
  INTERFACE_INCLUDE_DIRECTORIES "${DNSPIN_STATIC_CURL}/include"
  INTERFACE_LINK_LIBRARIES
    "${DNSPIN_NGHTTP2_LIBRARY};${DNSPIN_CARES_LIBRARY};OpenSSL::SSL;OpenSSL::Crypto;ZLIB::ZLIB")

# The linker warns that some functions it takes in from the archives need the
# build machine's glibc at run time (dlopen, getaddrinfo, getservbyname, ...):
# static glibc loads NSS modules and shared objects for them. None of them
# runs: libcurl resolves through c-ares with a numeric port
# (ARES_AI_NUMERICSERV, no getservbyname), OpenSSL loads a shared object only
# for an engine or provider that its configuration file names, and libcurl
# does not read that file (tools/static-curl). The whole-binary tests make a
# pass in a root that holds nothing but the program and a CA.
add_link_options(-static)
