# The Debian packages (scripts/package): `cpack -G DEB` in a build configured with -DQUILVEX_DEB=ON. One package per
# install component: quilvex, and quilvex-monitor where the monitor is built.

# The package's version is the project's, plus the Debian revision of the newest entry in the package's
# changelog; an entry for another version means the changelog was not brought up to date.
file(STRINGS ${PROJECT_SOURCE_DIR}/resources/debian/changelog changelog_head LIMIT_COUNT 1)
if(NOT changelog_head MATCHES "^quilvex \\(([^-)]+)-([^)]+)\\)")
    message(FATAL_ERROR "resources/debian/changelog: the first line is not \"quilvex (VERSION-REVISION) ...\"")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
    message(FATAL_ERROR "resources/debian/changelog starts with version ${CMAKE_MATCH_1}, the project is "
                        "${PROJECT_VERSION}: add an entry for ${PROJECT_VERSION}")
endif()
set(CPACK_DEBIAN_PACKAGE_RELEASE ${CMAKE_MATCH_2})
if(TARGET quilvex-monitor)
    # The monitor's package has its own changelog, at the same version and revision.
    file(STRINGS ${PROJECT_SOURCE_DIR}/resources/monitor/debian/changelog changelog_head LIMIT_COUNT 1)
    if(NOT changelog_head MATCHES "^quilvex-monitor \\(([^-)]+)-([^)]+)\\)"
       OR NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION OR NOT CMAKE_MATCH_2 STREQUAL CPACK_DEBIAN_PACKAGE_RELEASE)
        message(FATAL_ERROR "resources/monitor/debian/changelog must start with \"quilvex-monitor "
                            "(${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}) ...\", as resources/debian/changelog")
    endif()
endif()

set(QUILVEX_MAINTAINER "The Quilvex developers <quilvex@users.noreply.github.com>"
    CACHE STRING "The package's Maintainer field")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quilvex)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Quilvex developers")
set(CPACK_PACKAGE_CONTACT ${QUILVEX_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL quilvex)
if(TARGET quilvex-monitor)
    list(APPEND CPACK_COMPONENTS_ALL monitor)
endif()
set(CPACK_DEBIAN_PACKAGE_NAME quilvex)
set(CPACK_DEBIAN_QUILVEX_PACKAGE_NAME quilvex)
set(CPACK_DEBIAN_MONITOR_PACKAGE_NAME quilvex-monitor)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT) # quilvex_VERSION-REVISION_ARCH.deb, quilvex-monitor_VERSION-REVISION_ARCH.deb
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${QUILVEX_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_MONITOR_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://github.com/quilvex/quilvex)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Qt's own Russian (the standard buttons and dialogs) comes from Qt's translations, which the window loads when
# they are there.
if(QT_VERSION_MAJOR EQUAL 5)
    set(CPACK_DEBIAN_QUILVEX_PACKAGE_RECOMMENDS qttranslations5-l10n)
else()
    set(CPACK_DEBIAN_QUILVEX_PACKAGE_RECOMMENDS qt6-translations-l10n)
endif()
# The synopsis, then the extended description, wrapped for an 80-column terminal. Each package's description
# starts with its own synopsis: CPack would put one CPACK_PACKAGE_DESCRIPTION_SUMMARY before both unless it is
# left at CPack's default.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_PROJECT_NAME} built using CMake")
set(CPACK_DEBIAN_QUILVEX_DESCRIPTION [=[operator's tool for viewing a field device's text pages
Quilvex reaches a field device over a serial line or TCP and shows the text
page it sends back in a small window, in the device's colours and with its
Cyrillic letters decoded. The package holds three programs:
 - quilvex, the window;
 - quilvex-cli, the same exchange in a terminal, for scripts and monitoring;
 - quilvex-device, a stand-in device for trying the tools without hardware.
.
Serial ports are open to the members of the dialout group: add the users who
talk to a device on a serial line to it (adduser USER dialout, then log in
again). The package does not change the ports' permissions.]=])

# quilvex-monitor: the monitor's libraries come in with it alone (dpkg-shlibdeps); adduser makes its user where
# systemd-sysusers is missing. Its maintainer scripts make the user, give the configuration file to its group and
# never enable or start the service.
set(CPACK_DEBIAN_MONITOR_PACKAGE_DEPENDS adduser)
set(CPACK_DEBIAN_MONITOR_PACKAGE_SUGGESTS "prometheus, mosquitto")
set(monitor_debian ${PROJECT_SOURCE_DIR}/resources/monitor/debian)
set(CPACK_DEBIAN_MONITOR_PACKAGE_CONTROL_EXTRA
    "${monitor_debian}/conffiles;${monitor_debian}/postinst;${monitor_debian}/prerm;${monitor_debian}/postrm")
set(CPACK_DEBIAN_MONITOR_DESCRIPTION [=[headless service watching field devices for Prometheus and MQTT
quilvex-monitor polls every field device on the serial lines and TCP
endpoints its configuration names, as quilvex-cli does, and keeps each
device's health: answering, slow, failing or lost, with its exchanges counted
by outcome and their latency. It serves this to Prometheus over HTTP and, when
configured, publishes it to an MQTT broker.
.
It runs as the systemd service quilvex-monitor, under its own user quilvex in
the dialout group. The service is not enabled on installation: edit
/etc/quilvex/monitor.toml, then enable and start it.]=])

include(CPack)
