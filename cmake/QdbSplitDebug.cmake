# Install-time step of QdbInstall.cmake for one program, run with
#   QDB_SPLIT_MODE     "debug": write the debug symbols of QDB_SPLIT_BINARY (the
#                      linked program in the build tree) to
#                      <prefix>/lib/debug/.build-id/<xx>/<rest of its build id>.debug,
#                      where debuggers look them up by the build id;
#                      "strip": when the install strips (`cmake --install --strip`,
#                      cpack), strip the installed copy QDB_SPLIT_INSTALLED as
#                      Debian strips a program, its .comment and .note sections
#                      too (the build id stays, so the two still meet).
#   QDB_SPLIT_OBJCOPY, QDB_SPLIT_READELF, QDB_SPLIT_STRIP   the tools
if(QDB_SPLIT_MODE STREQUAL "strip")
  if(NOT CMAKE_INSTALL_DO_STRIP)
    return()
  endif()
  set(_file "$ENV{DESTDIR}${QDB_SPLIT_INSTALLED}")
  if(NOT IS_ABSOLUTE "${QDB_SPLIT_INSTALLED}")
    set(_file "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${QDB_SPLIT_INSTALLED}")
  endif()
  execute_process(COMMAND "${QDB_SPLIT_STRIP}" --strip-unneeded --remove-section=.comment
                          --remove-section=.note "${_file}"
                  RESULT_VARIABLE _result)
  if(NOT _result EQUAL 0)
    message(FATAL_ERROR "strip failed on ${_file}")
  endif()
  return()
endif()

execute_process(COMMAND "${QDB_SPLIT_READELF}" -n "${QDB_SPLIT_BINARY}"
                OUTPUT_VARIABLE _notes RESULT_VARIABLE _result)
if(NOT _result EQUAL 0 OR NOT _notes MATCHES "Build ID: ([0-9a-f][0-9a-f])([0-9a-f]+)")
  message(FATAL_ERROR "${QDB_SPLIT_BINARY} has no build id: its debug symbols cannot be found apart")
endif()
set(_dir "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib/debug/.build-id/${CMAKE_MATCH_1}")
set(_debug "${_dir}/${CMAKE_MATCH_2}.debug")
file(MAKE_DIRECTORY "${_dir}")
message(STATUS "Installing: ${_debug}")
execute_process(COMMAND "${QDB_SPLIT_OBJCOPY}" --only-keep-debug --compress-debug-sections
                        "${QDB_SPLIT_BINARY}" "${_debug}"
                RESULT_VARIABLE _result)
if(NOT _result EQUAL 0)
  message(FATAL_ERROR "objcopy could not keep the debug symbols of ${QDB_SPLIT_BINARY}")
endif()
file(CHMOD "${_debug}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
