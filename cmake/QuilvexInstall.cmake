# What `cmake --install` puts where. On Windows: the programs alone. Elsewhere the freedesktop.org layout under
# CMAKE_INSTALL_PREFIX: the programs, the desktop entry, the icon in every hicolor size, the AppStream data, the
# manual pages and the licence.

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
set(man_files)
foreach(program ${QUILVEX_PROGRAMS})
    set(page ${PROJECT_BINARY_DIR}/man/${program}.1)
    add_custom_command(OUTPUT ${page}.gz
        COMMAND ${CMAKE_COMMAND} -E copy ${QUILVEX_RESOURCES}/man/${program}.1 ${page}
        COMMAND ${QUILVEX_GZIP} -9nf ${page}
        DEPENDS ${QUILVEX_RESOURCES}/man/${program}.1
        VERBATIM)
    list(APPEND man_files ${page}.gz)
    install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
add_custom_target(quilvex_man ALL DEPENDS ${man_files})

if(QUILVEX_DEB)
    # Debian wants the licence as a machine-readable copyright file, and the package's changelog.
    set(changelog ${PROJECT_BINARY_DIR}/debian/changelog.Debian)
    add_custom_command(OUTPUT ${changelog}.gz
        COMMAND ${CMAKE_COMMAND} -E copy ${QUILVEX_RESOURCES}/debian/changelog ${changelog}
        COMMAND ${QUILVEX_GZIP} -9nf ${changelog}
        DEPENDS ${QUILVEX_RESOURCES}/debian/changelog
        VERBATIM)
    add_custom_target(quilvex_changelog ALL DEPENDS ${changelog}.gz)
    install(FILES ${QUILVEX_RESOURCES}/debian/copyright ${changelog}.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
else()
    install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()
