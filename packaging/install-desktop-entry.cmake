# Run by `cmake --install`: writes the application menu's entry for the program installed under
# CMAKE_INSTALL_PREFIX, which is known only now (`--prefix` may differ from the configured one),
# and installs it so that it is listed in install_manifest.txt like every other file.
# VELORIN_APP_ID, VELORIN_ENTRY_TEMPLATE, VELORIN_ENTRY_STAGE and the two relative folders are
# set beforehand.
set(_exe "${CMAKE_INSTALL_PREFIX}/${VELORIN_INSTALL_BINDIR}/velorin")
if(_exe MATCHES "[\n\r\t]")
  message(FATAL_ERROR "A desktop entry cannot name a program whose path holds a line break or tab")
endif()
# Exec holds one quoted argument: inside the quotes " ` $ \ are escaped and % is doubled (it would
# start a field code); the whole value is then escaped once more as a string value.
string(REPLACE "\\" "\\\\" _quoted "${_exe}")
string(REPLACE "\"" "\\\"" _quoted "${_quoted}")
string(REPLACE "`" "\\`" _quoted "${_quoted}")
string(REPLACE "$" "\\$" _quoted "${_quoted}")
string(REPLACE "%" "%%" _quoted "${_quoted}")
string(REPLACE "\\" "\\\\" VELORIN_DESKTOP_EXEC "\"${_quoted}\"")
configure_file("${VELORIN_ENTRY_TEMPLATE}" "${VELORIN_ENTRY_STAGE}/${VELORIN_APP_ID}.desktop"
               @ONLY)
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${VELORIN_INSTALL_DATADIR}/applications"
     TYPE FILE PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
     FILES "${VELORIN_ENTRY_STAGE}/${VELORIN_APP_ID}.desktop")
