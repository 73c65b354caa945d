# Run by `cmake --install` (with QUILLERY_DESKTOP_ID and QUILLERY_INSTALL_SOURCE set): writes the
# desktop entry. Its Exec line names the launcher by its absolute installed path, since the
# launcher is on no PATH; the prefix is known only now (`--prefix` may override the configured one).

# A relative prefix is relative to the working folder, which the install step takes as its own.
get_filename_component(prefix "${CMAKE_INSTALL_PREFIX}" ABSOLUTE)
set(exec "${prefix}/lib/ulvo-quillery/desktop-launch")
if(exec MATCHES "[\n\r]")
  message(FATAL_ERROR "the install prefix cannot be named in a desktop entry: ${prefix}")
endif()
# A path with characters the entry reserves is quoted, '"', '`', '$' and '\' escaped inside the
# quotes; then every '\' is doubled once more for the entry's string escapes, and '%' is doubled
# for its field codes.
if(exec MATCHES "[] \t\"'\\\\><~|&;$*?#()`[]")
  string(REPLACE "\\" "\\\\" exec "${exec}")
  string(REPLACE "\"" "\\\"" exec "${exec}")
  string(REPLACE "`" "\\`" exec "${exec}")
  string(REPLACE "$" "\\$" exec "${exec}")
  string(REPLACE "\\" "\\\\" exec "${exec}")
  set(exec "\"${exec}\"")
endif()
string(REPLACE "%" "%%" QUILLERY_DESKTOP_EXEC "${exec}")

set(entry "$ENV{DESTDIR}${prefix}/share/applications/${QUILLERY_DESKTOP_ID}.desktop")
message(STATUS "Installing: ${entry}")
configure_file("${QUILLERY_INSTALL_SOURCE}/ulvo-quillery.desktop.in" "${entry}" @ONLY)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${entry}")
