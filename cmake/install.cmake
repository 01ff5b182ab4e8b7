# Installation layout and the Debian package.
#
# Two layouts are kept working:
#   cmake --install with the default prefix /usr/local:
#       /usr/local/bin/dnspin, /usr/local/etc/dnspin.conf,
#       /usr/local/etc/default/dnspin (the service's options),
#       /usr/local/lib/systemd/system/dnspin{,@}.{service,timer}, man page, docs
#   cpack -G DEB from a tree configured with
#       -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_INSTALL_SYSCONFDIR=/etc:
#       /usr/bin/dnspin, /etc/dnspin.conf and /etc/default/dnspin (conffiles),
#       /usr/lib/systemd/system/dnspin{,@}.{service,timer}, man page, docs
# DNSPIN_SETTINGS_FILE is compiled into the binary, so a package built from a
# tree configured for another prefix would look for its settings in the wrong
# place: CPack refuses to build one (see the project config file below).

if(NOT IS_ABSOLUTE "${DNSPIN_SETTINGS_FILE}")
  message(FATAL_ERROR "DNSPIN_SETTINGS_FILE must be an absolute path, got \"${DNSPIN_SETTINGS_FILE}\"")
endif()

set(DNSPIN_SYSTEMD_UNIT_DIR "lib/systemd/system" CACHE STRING
    "Where the systemd units go; a relative path is taken under CMAKE_INSTALL_PREFIX")
set(DNSPIN_SERVICE_USER "dnspin" CACHE STRING
    "System user that the systemd service runs as and that owns the settings file")
set(DNSPIN_DEFAULTS_DIR "${CMAKE_INSTALL_FULL_SYSCONFDIR}/default" CACHE PATH
    "Directory of the systemd services' options files (dnspin, dnspin-INSTANCE)")
# Placeholder address: set the real one before publishing packages.
set(DNSPIN_MAINTAINER "dnspin developers <dnspin@example.invalid>" CACHE STRING
    "Maintainer of the Debian package, as \"Name <address>\"")

# The package's Debian revision: 1 for a package built for this machine;
# tools/release builds 1+deb12 and 1+deb13, one for each release, so that
# the name and version say which it is for and the newer release's sorts
# after the older's.
set(DNSPIN_DEBIAN_RELEASE "1" CACHE STRING "Debian revision of the package (1, 1+deb13, ...)")
# The release the package is built for, named in its changelog: the building
# machine's own, whose libraries its Depends name (a cross build's too).
set(_dnspin_codename "")
if(EXISTS /etc/os-release)
  file(STRINGS /etc/os-release _dnspin_codename REGEX "^VERSION_CODENAME=" LIMIT_COUNT 1)
endif()
string(REGEX REPLACE "^VERSION_CODENAME=\"?([a-z]*)\"?$" "\\1" DNSPIN_DEBIAN_SUITE
       "${_dnspin_codename}")
if(DNSPIN_DEBIAN_SUITE STREQUAL "")
  set(DNSPIN_DEBIAN_SUITE "unstable")
endif()

# Values substituted into the configured files.
set(DNSPIN_BINARY "${CMAKE_INSTALL_FULL_BINDIR}/dnspin")
if(IS_ABSOLUTE "${DNSPIN_SYSTEMD_UNIT_DIR}")
  set(DNSPIN_SYSTEMD_UNIT_DIR_FULL "${DNSPIN_SYSTEMD_UNIT_DIR}")
else()
  set(DNSPIN_SYSTEMD_UNIT_DIR_FULL "${CMAKE_INSTALL_PREFIX}/${DNSPIN_SYSTEMD_UNIT_DIR}")
endif()
set(_dnspin_src "${PROJECT_SOURCE_DIR}/packaging")
set(_dnspin_out "${PROJECT_BINARY_DIR}/packaging")

configure_file("${_dnspin_src}/dnspin.1" "${_dnspin_out}/dnspin.1" @ONLY)
configure_file("${_dnspin_src}/dnspin.conf.example" "${_dnspin_out}/dnspin.conf.example" @ONLY)
configure_file("${_dnspin_src}/dnspin.default.in" "${_dnspin_out}/dnspin.default" @ONLY)

# The systemd units: dnspin.service and its timer keep the record that
# DNSPIN_DEFAULTS_DIR/dnspin names; each instance of the template pair
# dnspin@.service / dnspin@.timer keeps one more, named in
# DNSPIN_DEFAULTS_DIR/dnspin-INSTANCE. Both come from the same two sources, so
# that their hardening cannot drift apart. The plain service runs without its
# file (the defaults); an instance's file must exist, since without it the
# instance would keep the plain service's record.
set(DNSPIN_UNIT_NAME "dnspin")
set(DNSPIN_UNIT_OPTIONS_FILE "${DNSPIN_DEFAULTS_DIR}/dnspin")
set(DNSPIN_UNIT_OPTIONS_NOTE "optional; without it, the defaults")
set(DNSPIN_UNIT_ENVIRONMENT_FILE "-${DNSPIN_UNIT_OPTIONS_FILE}")
set(DNSPIN_UNIT_DESCRIPTION "Point a NameSilo DNS record at this machine's public address")
set(DNSPIN_UNIT_TIMER_DESCRIPTION "Keep the NameSilo DNS record of this machine current")
configure_file("${_dnspin_src}/dnspin.service.in" "${_dnspin_out}/dnspin.service" @ONLY)
configure_file("${_dnspin_src}/dnspin.timer.in" "${_dnspin_out}/dnspin.timer" @ONLY)
set(DNSPIN_UNIT_NAME "dnspin@NAME")
set(DNSPIN_UNIT_OPTIONS_FILE "${DNSPIN_DEFAULTS_DIR}/dnspin-NAME")
set(DNSPIN_UNIT_OPTIONS_NOTE "which must exist")
set(DNSPIN_UNIT_ENVIRONMENT_FILE "${DNSPIN_DEFAULTS_DIR}/dnspin-%i")
set(DNSPIN_UNIT_DESCRIPTION "Point the NameSilo DNS record named in ${DNSPIN_DEFAULTS_DIR}/dnspin-%i at this machine's public address")
set(DNSPIN_UNIT_TIMER_DESCRIPTION "Keep the NameSilo DNS record named in ${DNSPIN_DEFAULTS_DIR}/dnspin-%i current")
configure_file("${_dnspin_src}/dnspin.service.in" "${_dnspin_out}/dnspin@.service" @ONLY)
configure_file("${_dnspin_src}/dnspin.timer.in" "${_dnspin_out}/dnspin@.timer" @ONLY)

# --- binary -------------------------------------------------------------------
install(TARGETS dnspin RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")

# --- man page -----------------------------------------------------------------
# gzip -9n stores no name or time stamp, so the package stays reproducible.
# Without gzip the page goes in as plain roff, which man reads just as well.
find_program(DNSPIN_GZIP gzip)
mark_as_advanced(DNSPIN_GZIP)
if(DNSPIN_GZIP)
  add_custom_command(
    OUTPUT "${_dnspin_out}/man/dnspin.1.gz"
    COMMAND "${CMAKE_COMMAND}" -E copy "${_dnspin_out}/dnspin.1" "${_dnspin_out}/man/dnspin.1"
    COMMAND "${DNSPIN_GZIP}" -9nf "${_dnspin_out}/man/dnspin.1"
    DEPENDS "${_dnspin_out}/dnspin.1"
    COMMENT "Compressing the man page"
    VERBATIM)
  add_custom_target(dnspin_man ALL DEPENDS "${_dnspin_out}/man/dnspin.1.gz")
  install(FILES "${_dnspin_out}/man/dnspin.1.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
else()
  install(FILES "${_dnspin_out}/dnspin.1" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
endif()

# --- files the administrator edits ------------------------------------------------
# An existing one holds the administrator's choices (the settings file: the
# domain and the key): it is never replaced. Nor is it listed in
# install_manifest.txt, so that removing what the manifest lists keeps it, as
# dpkg -r keeps conffiles.
function(dnspin_install_kept source destination)
  cmake_parse_arguments(PARSE_ARGV 2 _kept "" "" "PERMISSIONS")
  get_filename_component(_dir "${destination}" DIRECTORY)
  install(CODE "
    set(_dnspin_dir \"\$ENV{DESTDIR}${_dir}\")
    set(_dnspin_file \"\$ENV{DESTDIR}${destination}\")
    # A relative DESTDIR is taken from the working directory, as file(INSTALL) does.
    if(NOT IS_ABSOLUTE \"\${_dnspin_file}\")
      set(_dnspin_dir \"\${CMAKE_CURRENT_BINARY_DIR}/\${_dnspin_dir}\")
      set(_dnspin_file \"\${CMAKE_CURRENT_BINARY_DIR}/\${_dnspin_file}\")
    endif()
    if(EXISTS \"\${_dnspin_file}\" OR IS_SYMLINK \"\${_dnspin_file}\")
      message(STATUS \"Keeping existing file: \${_dnspin_file}\")
    else()
      message(STATUS \"Installing: \${_dnspin_file}\")
      file(MAKE_DIRECTORY \"\${_dnspin_dir}\")
      file(COPY_FILE \"${source}\" \"\${_dnspin_file}\")
      file(CHMOD \"\${_dnspin_file}\" PERMISSIONS ${_kept_PERMISSIONS})
    endif()
  ")
endfunction()

# The settings file gets mode 0600, since the binary refuses a file holding a
# key that group or others may read or write.
dnspin_install_kept("${_dnspin_out}/dnspin.conf.example" "${DNSPIN_SETTINGS_FILE}"
                    PERMISSIONS OWNER_READ OWNER_WRITE)
# The service's options: no secret in it.
dnspin_install_kept("${_dnspin_out}/dnspin.default" "${DNSPIN_DEFAULTS_DIR}/dnspin"
                    PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

# --- documentation ----------------------------------------------------------------
# The copyright file in Debian's machine-readable form and the package's
# changelog, where Debian keeps them; gzip -9n as for the man page.
set(_dnspin_doc "${CMAKE_INSTALL_DATADIR}/doc/dnspin")
configure_file("${_dnspin_src}/changelog.Debian.in" "${_dnspin_out}/changelog.Debian" @ONLY)
install(FILES "${_dnspin_out}/dnspin.conf.example" "${_dnspin_src}/copyright"
        DESTINATION "${_dnspin_doc}")
if(DNSPIN_GZIP)
  add_custom_command(
    OUTPUT "${_dnspin_out}/doc/changelog.Debian.gz"
    COMMAND "${CMAKE_COMMAND}" -E copy "${_dnspin_out}/changelog.Debian" "${_dnspin_out}/doc/changelog.Debian"
    COMMAND "${DNSPIN_GZIP}" -9nf "${_dnspin_out}/doc/changelog.Debian"
    DEPENDS "${_dnspin_out}/changelog.Debian"
    COMMENT "Compressing the Debian changelog"
    VERBATIM)
  add_custom_target(dnspin_changelog ALL DEPENDS "${_dnspin_out}/doc/changelog.Debian.gz")
  install(FILES "${_dnspin_out}/doc/changelog.Debian.gz" DESTINATION "${_dnspin_doc}")
else()
  install(FILES "${_dnspin_out}/changelog.Debian" DESTINATION "${_dnspin_doc}")
endif()

# --- systemd units --------------------------------------------------------------
install(FILES "${_dnspin_out}/dnspin.service" "${_dnspin_out}/dnspin.timer"
              "${_dnspin_out}/dnspin@.service" "${_dnspin_out}/dnspin@.timer"
        DESTINATION "${DNSPIN_SYSTEMD_UNIT_DIR}")

# --- Debian package ---------------------------------------------------------------
# Maintainer scripts. The service user owns the settings file with mode 0600
# through a dpkg-statoverride, so that dpkg keeps owner and mode on upgrades.
# The timer is not enabled: the shipped settings file has no key yet.
file(CONFIGURE OUTPUT "${_dnspin_out}/debian/conffiles" @ONLY CONTENT [==[
@DNSPIN_SETTINGS_FILE@
@DNSPIN_DEFAULTS_DIR@/dnspin
]==])

file(CONFIGURE OUTPUT "${_dnspin_out}/debian/postinst" @ONLY CONTENT [==[
#!/bin/sh
set -e
user='@DNSPIN_SERVICE_USER@'
settings='@DNSPIN_SETTINGS_FILE@'

if [ "$1" = configure ]; then
  if ! getent passwd "$user" >/dev/null; then
    adduser --quiet --system --group --no-create-home --home /nonexistent \
      --shell /usr/sbin/nologin "$user"
  fi
  if ! dpkg-statoverride --list "$settings" >/dev/null 2>&1; then
    dpkg-statoverride --update --add "$user" "$user" 0600 "$settings"
  fi
  if [ -d /run/systemd/system ]; then
    systemctl --system daemon-reload >/dev/null || true
    # An upgrade re-arms running timers, the template's instances too, with
    # the new units (systemctl takes the pattern).
    if [ -n "$2" ]; then
      deb-systemd-invoke try-restart dnspin.timer 'dnspin@*.timer' >/dev/null || true
    fi
  fi
fi
exit 0
]==])

file(CONFIGURE OUTPUT "${_dnspin_out}/debian/prerm" @ONLY CONTENT [==[
#!/bin/sh
set -e
if [ "$1" = remove ]; then
  if [ -d /run/systemd/system ]; then
    # systemctl, which deb-systemd-invoke calls, takes patterns for the
    # instances that are loaded.
    deb-systemd-invoke stop dnspin.timer dnspin.service 'dnspin@*.timer' 'dnspin@*.service' \
      >/dev/null || true
  fi
  # The administrator enabled the timers with systemctl, so deb-systemd-helper
  # knows nothing of their links; undo them while the unit files are still
  # there to name them, so that no link into timers.target.wants is left
  # dangling. disable takes no patterns: each instance is named from its link.
  if command -v systemctl >/dev/null 2>&1; then
    timers=dnspin.timer
    for link in /etc/systemd/system/timers.target.wants/dnspin@*.timer; do
      if [ -L "$link" ]; then timers="$timers ${link##*/}"; fi
    done
    # shellcheck disable=SC2086
    systemctl --no-reload disable $timers >/dev/null 2>&1 || true
  fi
fi
exit 0
]==])

file(CONFIGURE OUTPUT "${_dnspin_out}/debian/postrm" @ONLY CONTENT [==[
#!/bin/sh
set -e
settings='@DNSPIN_SETTINGS_FILE@'
# The system user stays after a purge: files it owned may still be around.
if [ "$1" = purge ]; then
  if dpkg-statoverride --list "$settings" >/dev/null 2>&1; then
    dpkg-statoverride --remove "$settings"
  fi
fi
if [ -d /run/systemd/system ]; then
  systemctl --system daemon-reload >/dev/null || true
fi
exit 0
]==])
foreach(_dnspin_script postinst prerm postrm)
  file(CHMOD "${_dnspin_out}/debian/${_dnspin_script}"
       PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                   WORLD_READ WORLD_EXECUTE)
endforeach()

# Read by cpack for each generator it runs. A cross build (see
# cmake/debian-cross.cmake) names the package's architecture, which
# dpkg-shlibdeps also needs, through DEB_HOST_ARCH, to look up the target's
# libraries and their packages rather than the host's.
# A static build (-DDNSPIN_STATIC=ON) makes no package.
if(DNSPIN_STATIC)
  set(_dnspin_linking static)
else()
  set(_dnspin_linking dynamic)
endif()
file(CONFIGURE OUTPUT "${_dnspin_out}/cpack-project.cmake" @ONLY CONTENT [==[
if(CPACK_GENERATOR STREQUAL "DEB")
  if("@_dnspin_linking@" STREQUAL "static")
    message(FATAL_ERROR
      "The Debian package links Debian's libraries, so that their security updates reach it; "
      "this tree is configured with -DDNSPIN_STATIC=ON.")
  endif()
  if(NOT "@DNSPIN_DEBIAN_ARCH@" STREQUAL "")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "@DNSPIN_DEBIAN_ARCH@")
    set(ENV{DEB_HOST_ARCH} "@DNSPIN_DEBIAN_ARCH@")
  endif()
  if(NOT "@CMAKE_INSTALL_PREFIX@" STREQUAL "/usr" OR NOT "@DNSPIN_SETTINGS_FILE@" MATCHES "^/etc/")
    message(FATAL_ERROR
      "The Debian package needs a tree configured with -DCMAKE_INSTALL_PREFIX=/usr "
      "-DCMAKE_INSTALL_SYSCONFDIR=/etc, because the settings file path is compiled "
      "into the binary. This tree has prefix @CMAKE_INSTALL_PREFIX@ and settings file "
      "@DNSPIN_SETTINGS_FILE@.")
  endif()
endif()
]==])

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "dnspin")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "dnspin developers")
set(CPACK_PACKAGE_CONTACT "${DNSPIN_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "keep a NameSilo DNS record pointed at this machine")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
# Absolute destinations (the settings file) must land in CPack's staging tree,
# never on the machine that builds the package.
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PROJECT_CONFIG_FILE "${_dnspin_out}/cpack-project.cmake")

set(CPACK_DEBIAN_PACKAGE_NAME "dnspin")
set(CPACK_DEBIAN_FILE_NAME "DEB-DEFAULT")
set(CPACK_DEBIAN_PACKAGE_RELEASE "${DNSPIN_DEBIAN_RELEASE}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION "net")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
# The synopsis line comes from CPACK_PACKAGE_DESCRIPTION_SUMMARY; CPack
# indents these lines itself.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION [==[dnspin asks the NameSilo registrar's API for a domain's records and for
this machine's public address, then updates or adds one record so that it
points at that address, unless it already does. One run is one pass; the
shipped systemd timer (not enabled on installation), its template for further
records, or a cron job repeats it.]==])
# Library dependencies come from dpkg-shlibdeps; adduser creates the service
# user. ca-certificates is the trust store every pass verifies the registrar
# against: a system installed without recommends has no /etc/ssl/certs, and
# then no pass succeeds.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser, ca-certificates")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    "${_dnspin_out}/debian/conffiles"
    "${_dnspin_out}/debian/postinst"
    "${_dnspin_out}/debian/prerm"
    "${_dnspin_out}/debian/postrm")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
