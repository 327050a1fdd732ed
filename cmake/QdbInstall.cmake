# What `cmake --install` puts where, laid out as Debian expects it (with the
# prefix /usr of the package, scripts/package-check):
#
#   bin/qdbtool, bin/quan_dbcheck, bin/quan_dbrepair      component runtime
#   libexec/quantiva/quan_tmc_upg                         component runtime (the
#                                                         installer starts it; not on PATH)
#   share/man/man1/<program>.1.gz                         one page per program
#   share/bash-completion/completions/<program>           qdbtool, quan_dbcheck (quan_mkdb:
#                                                         development)
#   share/applications/quantiva-dbrepair.desktop          the window's desktop entry and
#   share/icons/hicolor/{scalable,NxN}/apps/...           its icon
#   share/doc/quantiva-dbtools/{copyright,changelog.gz}   the package's documents and, in
#   share/doc/quantiva-dbtools/examples/                  examples/, the sample systemd units
#                                                         and cron line of a nightly check
#   bin/quan_mkdb and its page and completion             component development only: a
#                                                         plain `cmake --install` leaves it
#                                                         out (`--component development`)
#
# Everything installed comes from packaging/ or is built from it here: the man
# pages are compressed as Debian policy wants them (gzip -9n, no name or time
# stamp, so the same tree gives the same bytes). The PNG sizes of the icon are
# the SVG rendered with `rsvg-convert -w N -h N`.
include(GNUInstallDirs)

set(QDB_PACKAGE_NAME quantiva-dbtools)
set(QDB_DEV_PACKAGE_NAME quantiva-dbtools-dev)
set(_packaging ${PROJECT_SOURCE_DIR}/packaging)
set(_doc ${CMAKE_INSTALL_DATAROOTDIR}/doc/${QDB_PACKAGE_NAME})
set(_dev_doc ${CMAKE_INSTALL_DATAROOTDIR}/doc/${QDB_DEV_PACKAGE_NAME})
set(_completions ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions)
set(_man1 ${CMAKE_INSTALL_MANDIR}/man1)

# The programs.
set(_runtime_programs qdbtool quan_dbcheck)
if(TARGET quan_dbrepair)
  list(APPEND _runtime_programs quan_dbrepair)
endif()
install(TARGETS ${_runtime_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
install(TARGETS quan_tmc_upg RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/quantiva COMPONENT runtime)
install(TARGETS quan_mkdb RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT development EXCLUDE_FROM_ALL)

# Stripped programs (`cmake --install --strip`, and cpack), their debug symbols
# apart in component debug (the package quantiva-dbtools-dbgsym), found by the
# build id.
find_program(QDB_OBJCOPY NAMES objcopy REQUIRED)
find_program(QDB_READELF NAMES readelf REQUIRED)
find_program(QDB_STRIP NAMES strip REQUIRED)
string(CONCAT _split "set(QDB_SPLIT_OBJCOPY \"${QDB_OBJCOPY}\")\nset(QDB_SPLIT_READELF \"${QDB_READELF}\")\n"
                     "set(QDB_SPLIT_STRIP \"${QDB_STRIP}\")\n")
foreach(program ${_runtime_programs} quan_tmc_upg quan_mkdb)
  set(_dir ${CMAKE_INSTALL_BINDIR})
  set(_component runtime)
  set(_exclude)
  if(program STREQUAL "quan_tmc_upg")
    set(_dir ${CMAKE_INSTALL_LIBEXECDIR}/quantiva)
  elseif(program STREQUAL "quan_mkdb")
    set(_component development)
    set(_exclude EXCLUDE_FROM_ALL)
  endif()
  install(CODE "${_split}set(QDB_SPLIT_MODE strip)\nset(QDB_SPLIT_INSTALLED \"${_dir}/${program}\")
include(\"${PROJECT_SOURCE_DIR}/cmake/QdbSplitDebug.cmake\")" COMPONENT ${_component} ${_exclude})
  install(CODE "${_split}set(QDB_SPLIT_MODE debug)\nset(QDB_SPLIT_BINARY \"$<TARGET_FILE:${program}>\")
include(\"${PROJECT_SOURCE_DIR}/cmake/QdbSplitDebug.cmake\")" COMPONENT debug EXCLUDE_FROM_ALL)
endforeach()

# Compressed man pages and the changelog, written into <build>/packaging.
find_program(QDB_GZIP gzip REQUIRED)
set(_gzipped)
function(qdb_gzip source output)
  add_custom_command(OUTPUT ${output}
    COMMAND ${QDB_GZIP} -9n -c ${source} > ${output}
    DEPENDS ${source}
    COMMENT "Compressing ${output}")
  set(_gzipped ${_gzipped} ${output} PARENT_SCOPE)
endfunction()
set(_out ${CMAKE_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${_out})
set(_runtime_pages qdbtool quan_dbcheck quan_tmc_upg)
if(TARGET quan_dbrepair)
  list(APPEND _runtime_pages quan_dbrepair)
endif()
foreach(page ${_runtime_pages} quan_mkdb)
  qdb_gzip(${_packaging}/man/${page}.1 ${_out}/${page}.1.gz)
endforeach()
qdb_gzip(${_packaging}/debian/changelog ${_out}/changelog.gz)
add_custom_target(qdb_packaging_files ALL DEPENDS ${_gzipped})

foreach(page ${_runtime_pages})
  install(FILES ${_out}/${page}.1.gz DESTINATION ${_man1} COMPONENT runtime)
endforeach()
install(FILES ${_out}/quan_mkdb.1.gz DESTINATION ${_man1} COMPONENT development EXCLUDE_FROM_ALL)

# Bash completion.
install(FILES ${_packaging}/completions/qdbtool ${_packaging}/completions/quan_dbcheck
        DESTINATION ${_completions} COMPONENT runtime)
install(FILES ${_packaging}/completions/quan_mkdb DESTINATION ${_completions}
        COMPONENT development EXCLUDE_FROM_ALL)

# The window's desktop entry and icon.
if(TARGET quan_dbrepair)
  install(FILES ${_packaging}/desktop/quantiva-dbrepair.desktop
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/applications COMPONENT runtime)
  install(FILES ${_packaging}/desktop/quantiva-dbrepair.svg
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/scalable/apps COMPONENT runtime)
  foreach(size 16 32 48 64 128 256)
    install(FILES ${_packaging}/desktop/quantiva-dbrepair-${size}.png
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/${size}x${size}/apps
            RENAME quantiva-dbrepair.png COMPONENT runtime)
  endforeach()
endif()

# Documents: each package's copyright and changelog, and the samples of a
# nightly check.
install(FILES ${_packaging}/debian/copyright ${_out}/changelog.gz DESTINATION ${_doc} COMPONENT runtime)
install(FILES ${_packaging}/systemd/quan-dbcheck.service ${_packaging}/systemd/quan-dbcheck.timer
              ${_packaging}/systemd/quan-dbcheck-mail@.service ${_packaging}/systemd/quan-dbcheck.cron
        DESTINATION ${_doc}/examples COMPONENT runtime)
install(FILES ${_packaging}/debian/copyright ${_out}/changelog.gz DESTINATION ${_dev_doc}
        COMPONENT development EXCLUDE_FROM_ALL)
install(FILES ${_packaging}/debian/copyright ${_out}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${QDB_PACKAGE_NAME}-dbgsym COMPONENT debug EXCLUDE_FROM_ALL)
