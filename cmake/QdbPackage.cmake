# `cpack -G DEB` (in the build folder) makes the Debian packages from the
# install components of QdbInstall.cmake:
#
#   quantiva-dbtools_<version>_<arch>.deb          component runtime
#   quantiva-dbtools-dev_<version>_<arch>.deb      component development (quan_mkdb)
#   quantiva-dbtools-dbgsym_<version>_<arch>.deb   component debug: the debug
#                                                  symbols of both, by build id
#
# The dependencies are what dpkg-shlibdeps finds the binaries linked with; the
# binaries are stripped and their debug symbols go to the -dbgsym package,
# under /usr/lib/debug/.build-id (QdbSplitDebug.cmake). scripts/package-check
# builds, lints and unpacks them.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${QDB_PACKAGE_NAME})
set(CPACK_PACKAGE_VENDOR "Quantiva")
set(CPACK_PACKAGE_CONTACT "Quantiva database tools maintainers <dbtools@quantiva.example>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_STRIP_FILES ON)

# The changelog's newest entry names the version: they must agree.
file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/debian/changelog _first LIMIT_COUNT 1)
if(NOT _first MATCHES "^${QDB_PACKAGE_NAME} \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/debian/changelog begins with \"${_first}\": its newest entry "
                      "must be version ${PROJECT_VERSION} of ${QDB_PACKAGE_NAME}")
endif()

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime development debug)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE gzip)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${QDB_PACKAGE_NAME})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SUGGESTS "bsd-mailx | mailx")
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
"check, repair and optimize the Quantiva databases
The maintenance tool set of Quantiva, a desktop estimating system, for the
Jobs and Library databases of its embedded QDB table engine: quan_dbrepair,
the check-and-repair window for administrators; quan_dbcheck, the same check
run without a window, for timers and cron (sample systemd units and a cron
line are in the documentation); qdbtool, the engine's maintenance of single
tables on the command line; and quan_tmc_upg, the installer's upgrade helper.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME ${QDB_DEV_PACKAGE_NAME})
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION devel)
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
"build blank, sample and damaged Quantiva databases
quan_mkdb builds the Jobs and Library databases of Quantiva over the
application schema (blank, sample and scaled samples), injects faults into
them on purpose for tests and demonstrations, and builds the installation's
database archives. Never to be pointed at a database that holds real data.")

set(CPACK_DEBIAN_DEBUG_PACKAGE_NAME ${QDB_PACKAGE_NAME}-dbgsym)
set(CPACK_DEBIAN_DEBUG_PACKAGE_SECTION debug)
set(CPACK_DEBIAN_DEBUG_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_DEBUG_PACKAGE_DEPENDS "${QDB_PACKAGE_NAME} (= ${PROJECT_VERSION})")
set(CPACK_COMPONENT_DEBUG_DESCRIPTION
"debug symbols of the Quantiva database tools
The debug symbols of quan_dbrepair, quan_dbcheck, qdbtool, quan_tmc_upg and
quan_mkdb, found by the debugger through the programs' build ids.")

include(CPack)
