# What `cmake --install` and the Debian package put where: the program in bin/, our libraries
# (the layer and the plug-ins' C runtime) in lib/vishost/, the plug-ins in lib/vishost/plugins/,
# the README with its pictures and the manual page. Nothing the tests alone use.
include(GNUInstallDirs)

# vishost finds the layer through $ORIGIN/../lib/vishost and the plug-ins through
# ../lib/vishost/plugins beside itself: one folder below the prefix, whatever the system's
# multiarch library folder is.
if(NOT CMAKE_INSTALL_BINDIR STREQUAL "bin")
    message(FATAL_ERROR "CMAKE_INSTALL_BINDIR must be bin: vishost finds its libraries from there")
endif()
set(VIS_INSTALL_LIBDIR lib/vishost)
set(VIS_INSTALL_PLUGINDIR ${VIS_INSTALL_LIBDIR}/plugins)
set(VIS_INSTALL_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/vishost)

install(TARGETS vishost RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS vislayer viscrt LIBRARY DESTINATION ${VIS_INSTALL_LIBDIR})
install(TARGETS vis_orlavo vis_zephrin LIBRARY DESTINATION ${VIS_INSTALL_PLUGINDIR})
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${VIS_INSTALL_DOCDIR})
# The README's pictures, where its links point.
install(DIRECTORY ${CMAKE_SOURCE_DIR}/docs/ DESTINATION ${VIS_INSTALL_DOCDIR}/docs
    FILES_MATCHING PATTERN "*.webp" PATTERN "*.gif" PATTERN "*.png")

# The manual page, from --help and a few sections of its own (help2man runs the built program).
find_program(HELP2MAN help2man)
if(HELP2MAN)
    set(manual ${CMAKE_BINARY_DIR}/man/vishost.1)
    set(includes ${CMAKE_SOURCE_DIR}/host/vishost.h2m)
    add_custom_command(OUTPUT ${manual}.gz
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
        COMMAND ${HELP2MAN} --no-info --include=${includes} --output=${manual}
            "--name=plays a visualisation plug-in over audio, live or into a file"
            $<TARGET_FILE:vishost>
        COMMAND gzip -9 -n -f ${manual}
        DEPENDS vishost ${includes}
        COMMENT "Writing the manual page from vishost --help"
        VERBATIM)
    add_custom_target(vishost_manual ALL DEPENDS ${manual}.gz)
    install(FILES ${manual}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
    message(WARNING "help2man not found: no manual page (scripts/setup installs it)")
endif()
