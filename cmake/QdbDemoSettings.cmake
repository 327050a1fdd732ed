# The passwords the build's own database archives (<build>/dbzips, made by
# quan_mkdb) are enciphered with. They are the demo installation's, a setting
# of this build: the build never reads the installation settings of the machine
# it runs on, so its output is the same on every host and carries no host's
# passwords. scripts/run-demo writes the same two values into its demo
# installation.
set(QUAN_DEMO_JOBS_PASSWORD "DEMOJB7" CACHE STRING
    "Jobs database password of the demo and test archives built in dbzips (7 characters)")
set(QUAN_DEMO_LIBRARY_PASSWORD "DEMOLB7" CACHE STRING
    "Library database password of the demo and test archives built in dbzips (7 characters)")
foreach(var QUAN_DEMO_JOBS_PASSWORD QUAN_DEMO_LIBRARY_PASSWORD)
  string(LENGTH "${${var}}" _length)
  if(NOT _length EQUAL 7 OR "${${var}}" MATCHES "[\r\n]")
    message(FATAL_ERROR "${var} must be 7 characters on one line (an installation's database passwords are)")
  endif()
endforeach()

# quan_mkdb reads the passwords from an installation settings file: the build
# writes its own, in the build tree (rewritten only when a value changes, so the
# archives are rebuilt only then).
set(QUAN_DEMO_SETTINGS "${CMAKE_BINARY_DIR}/demo-settings/Installation.ini")
file(CONFIGURE OUTPUT "${QUAN_DEMO_SETTINGS}" CONTENT
"[Installation]
Kind=Solo Edition
[Databases]
JobsPassword=@QUAN_DEMO_JOBS_PASSWORD@
LibraryPassword=@QUAN_DEMO_LIBRARY_PASSWORD@
" @ONLY)
