# Installs the QX90 PPD with the driver bundle's installed paths (run at install time).
# In: PPD_SOURCE, PPD_DATADIR, PPD_LIBEXEC (relative to the prefix).
set(_prefix "${CMAKE_INSTALL_PREFIX}")
set(_bundle "${_prefix}/${PPD_LIBEXEC}/QX90Driver.bundle")
file(READ "${PPD_SOURCE}" _ppd)
set(_lines "*OVNDriverLocalizationBundlePath: \"${_bundle}\"\n")
string(APPEND _lines "*OVNPDELocalizationBundlePath: \"${_bundle}/Contents/PlugIns/QX90.pde\"\n")
string(APPEND _lines "*APSupportsCustomColorMatching: True\n")
string(REPLACE "*OVNProductName:" "${_lines}*OVNProductName:" _ppd "${_ppd}")
set(_dest "$ENV{DESTDIR}${_prefix}/${PPD_DATADIR}")
file(MAKE_DIRECTORY "${_dest}")
file(WRITE "${_dest}/QX90.ppd" "${_ppd}")
message(STATUS "Installing: ${_dest}/QX90.ppd")
# Written here, not by file(INSTALL): recorded by hand so the manifest (and the uninstaller's
# receipts made from it) know the file.
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${_dest}/QX90.ppd")
