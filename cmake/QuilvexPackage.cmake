# The Debian package (scripts/package): `cpack -G DEB` in a build configured with -DQUILVEX_DEB=ON.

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

set(QUILVEX_MAINTAINER "The Quilvex developers <quilvex@users.noreply.github.com>"
    CACHE STRING "The package's Maintainer field")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quilvex)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Quilvex developers")
set(CPACK_PACKAGE_CONTACT ${QUILVEX_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_NAME quilvex)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT) # quilvex_VERSION-REVISION_ARCH.deb
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${QUILVEX_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://github.com/quilvex/quilvex)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Qt's own Russian (the standard buttons and dialogs) comes from Qt's translations, which the window loads when
# they are there.
if(QT_VERSION_MAJOR EQUAL 5)
    set(CPACK_DEBIAN_PACKAGE_RECOMMENDS qttranslations5-l10n)
else()
    set(CPACK_DEBIAN_PACKAGE_RECOMMENDS qt6-translations-l10n)
endif()
# The synopsis, then the extended description, wrapped for an 80-column terminal.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "operator's tool for viewing a field device's text pages")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION [=[Quilvex reaches a field device over a serial line or TCP and shows the text
page it sends back in a small window, in the device's colours and with its
Cyrillic letters decoded. The package holds three programs:
 - quilvex, the window;
 - quilvex-cli, the same exchange in a terminal, for scripts and monitoring;
 - quilvex-device, a stand-in device for trying the tools without hardware.
.
Serial ports are open to the members of the dialout group: add the users who
talk to a device on a serial line to it (adduser USER dialout, then log in
again). The package does not change the ports' permissions.]=])

include(CPack)
