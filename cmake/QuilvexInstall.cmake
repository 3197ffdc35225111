# What `cmake --install` puts where. On Windows: the programs alone. Elsewhere the freedesktop.org layout under
# CMAKE_INSTALL_PREFIX: the programs, the desktop entry, the icon in every hicolor size, the AppStream data, the
# manual pages and the licence.
#
# Two components, one Debian package each: "quilvex" (the window, quilvex-cli, the stand-in device and what goes
# with them) and "monitor" (quilvex-monitor with its service, configuration and alert rules), so that an operator's
# station does not pull in the monitor's libraries.
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME quilvex)

# Permissions that do not depend on the umask of whoever builds the package.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(QUILVEX_PROGRAMS quilvex)
foreach(program quilvex-cli quilvex-device)
    if(TARGET ${program})
        list(APPEND QUILVEX_PROGRAMS ${program})
    endif()
endforeach()
install(TARGETS ${QUILVEX_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

if(WIN32)
    return()
endif()

set(QUILVEX_RESOURCES ${PROJECT_SOURCE_DIR}/resources)
install(FILES ${QUILVEX_RESOURCES}/quilvex.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${QUILVEX_RESOURCES}/io.github.quilvex.quilvex.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The PNG icons are drawn at build time by the script that draws the Windows icon, so the two cannot drift apart.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(QUILVEX_ICON_SIZES 16 24 32 48 64 128 256)
set(icon_dir ${PROJECT_BINARY_DIR}/icons)
set(icon_files)
foreach(size ${QUILVEX_ICON_SIZES})
    list(APPEND icon_files ${icon_dir}/${size}x${size}/apps/quilvex.png)
    install(FILES ${icon_dir}/${size}x${size}/apps/quilvex.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
add_custom_command(OUTPUT ${icon_files}
    COMMAND Python3::Interpreter ${QUILVEX_RESOURCES}/make_icon.py --png ${icon_dir}
    DEPENDS ${QUILVEX_RESOURCES}/make_icon.py
    COMMENT "Drawing the PNG icons"
    VERBATIM)
add_custom_target(quilvex_icons ALL DEPENDS ${icon_files})

# Manual pages, compressed as Debian wants them: gzip -9 without a name or time stamp, so builds are reproducible.
find_program(QUILVEX_GZIP gzip)
if(NOT QUILVEX_GZIP)
    message(FATAL_ERROR "gzip not found: it compresses the manual pages")
endif()
# A rule that makes output.gz, a compressed copy of source (the manual pages, the packages' changelogs).
function(quilvex_gzip_copy source output)
    add_custom_command(OUTPUT ${output}.gz
        COMMAND ${CMAKE_COMMAND} -E copy ${source} ${output}
        COMMAND ${QUILVEX_GZIP} -9nf ${output}
        DEPENDS ${source}
        VERBATIM)
endfunction()
set(man_files)
set(man_programs ${QUILVEX_PROGRAMS})
if(TARGET quilvex-monitor)
    list(APPEND man_programs quilvex-monitor)
endif()
foreach(program ${man_programs})
    set(page ${PROJECT_BINARY_DIR}/man/${program}.1)
    quilvex_gzip_copy(${QUILVEX_RESOURCES}/man/${program}.1 ${page})
    list(APPEND man_files ${page}.gz)
    if(program STREQUAL "quilvex-monitor")
        install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT monitor)
    else()
        install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    endif()
endforeach()
add_custom_target(quilvex_man ALL DEPENDS ${man_files})

if(QUILVEX_DEB)
    # Debian wants the licence as a machine-readable copyright file, and the package's changelog.
    set(changelog ${PROJECT_BINARY_DIR}/debian/changelog.Debian)
    quilvex_gzip_copy(${QUILVEX_RESOURCES}/debian/changelog ${changelog})
    add_custom_target(quilvex_changelog ALL DEPENDS ${changelog}.gz)
    install(FILES ${QUILVEX_RESOURCES}/debian/copyright ${changelog}.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
else()
    install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

if(NOT TARGET quilvex-monitor)
    return()
endif()

# quilvex-monitor: the program, its configuration (a conffile in the package), the systemd unit (not enabled: the
# administrator enables it once the file names the plant's lines), the user it runs as, and the alert rules.
set(monitor_resources ${QUILVEX_RESOURCES}/monitor)
install(TARGETS quilvex-monitor RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT monitor)
install(FILES ${monitor_resources}/quilvex-monitor.sysusers DESTINATION lib/sysusers.d
        RENAME quilvex-monitor.conf COMPONENT monitor)
install(FILES ${monitor_resources}/quilvex.rules.yml DESTINATION ${CMAKE_INSTALL_DATADIR}/quilvex-monitor
        COMPONENT monitor)
if(QUILVEX_DEB)
    # The package's paths are Debian's, whatever the build's prefix: /etc, and the unit directory systemd's
    # pkg-config file names (/lib/systemd/system on Debian 12).
    find_package(PkgConfig REQUIRED)
    pkg_get_variable(QUILVEX_SYSTEMD_UNITDIR systemd systemdsystemunitdir)
    if(NOT QUILVEX_SYSTEMD_UNITDIR)
        set(QUILVEX_SYSTEMD_UNITDIR /lib/systemd/system)
    endif()
    install(FILES ${monitor_resources}/monitor.toml DESTINATION /etc/quilvex COMPONENT monitor)
    install(FILES ${monitor_resources}/quilvex-monitor.service DESTINATION ${QUILVEX_SYSTEMD_UNITDIR}
            COMPONENT monitor)

    # The monitor's package has its own copyright and changelog, as Debian wants of every package.
    set(monitor_changelog ${PROJECT_BINARY_DIR}/debian/monitor/changelog.Debian)
    quilvex_gzip_copy(${monitor_resources}/debian/changelog ${monitor_changelog})
    add_custom_target(quilvex_monitor_changelog ALL DEPENDS ${monitor_changelog}.gz)
    install(FILES ${QUILVEX_RESOURCES}/debian/copyright ${monitor_changelog}.gz
            DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/quilvex-monitor COMPONENT monitor)
else()
    # Everything under the prefix (PREFIX/etc/quilvex/monitor.toml); the unit names the program and the file where
    # the configured CMAKE_INSTALL_PREFIX puts them. systemd reads units and sysusers.d files under /usr/local/lib
    # too.
    set(prefix ${CMAKE_INSTALL_PREFIX})
    file(READ ${monitor_resources}/quilvex-monitor.service unit)
    string(REPLACE "/usr/bin/" "${prefix}/${CMAKE_INSTALL_BINDIR}/" unit "${unit}")
    string(REPLACE "/etc/quilvex/" "${prefix}/${CMAKE_INSTALL_SYSCONFDIR}/quilvex/" unit "${unit}")
    file(WRITE ${PROJECT_BINARY_DIR}/monitor/quilvex-monitor.service "${unit}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${monitor_resources}/quilvex-monitor.service)
    install(FILES ${monitor_resources}/monitor.toml DESTINATION ${CMAKE_INSTALL_SYSCONFDIR}/quilvex COMPONENT monitor)
    install(FILES ${PROJECT_BINARY_DIR}/monitor/quilvex-monitor.service DESTINATION lib/systemd/system
            COMPONENT monitor)
endif()
