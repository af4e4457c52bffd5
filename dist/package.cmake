# Two packages: sifterly-cli (cmdtavel alone, no Qt) and sifterly (tavel,
# which depends on sifterly-cli). scripts/package builds and checks them.
set(packages cli)
if(SIFTERLY_DESKTOP)
  list(APPEND packages desktop)
endif()
set(package_name_cli sifterly-cli)
set(package_name_desktop sifterly)

# Debian wants a copyright file and a changelog in every package's doc
# directory; a plain install from source does without them.
option(SIFTERLY_DEBIAN_DOCS "Install the Debian copyright and changelog files" OFF)
if(SIFTERLY_DEBIAN_DOCS)
  find_program(GZIP gzip REQUIRED)
  set(changelog ${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian.gz)
  add_custom_command(OUTPUT ${changelog}
    COMMAND ${GZIP} -9 -n -c ${CMAKE_CURRENT_SOURCE_DIR}/debian/changelog > ${changelog}
    DEPENDS debian/changelog)
  add_custom_target(debian_changelog ALL DEPENDS ${changelog})
  foreach(package ${packages})
    install(FILES debian/copyright ${changelog}
            DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package_name_${package}} COMPONENT ${package})
  endforeach()
endif()

set(CPACK_PACKAGE_NAME sifterly)
set(CPACK_PACKAGE_VENDOR "The Sifterly developers")
set(CPACK_PACKAGE_CONTACT "The Sifterly developers <sifterly@users.noreply.github.com>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL ${packages})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SOURCE sifterly)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_CLI_PACKAGE_NAME ${package_name_cli})
set(CPACK_DEBIAN_DESKTOP_PACKAGE_NAME ${package_name_desktop})
set(CPACK_COMPONENT_DESKTOP_DEPENDS cli)
# The folder pictures are SVG, read through a Qt plugin that the library
# dependencies computed from the binary cannot show.
set(CPACK_DEBIAN_DESKTOP_PACKAGE_DEPENDS libqt6svg6)
# CPack indents the lines and turns empty ones into " .".
set(CPACK_DEBIAN_CLI_DESCRIPTION "find files by name, size, dates and times (console)
cmdtavel walks the directory trees of chosen drives and prints the path of
every file whose name matches a template and whose size, dates and times
satisfy a query read from standard input, such as
SIZE > 10000 AND WDATE >= TODAY - 7, and, when asked, whose contents hold
a text or match a regular expression.

This package holds the console program, its manual page and its bash, zsh
and fish completions, and sifterly-indexd, a per-user service (with its
systemd user unit) that keeps the indexes of chosen drives fresh so that
cmdtavel -i answers as a walk would.")
set(CPACK_DEBIAN_DESKTOP_DESCRIPTION "find files by name, size, dates and times (desktop)
tavel is a Qt desktop file finder: name templates and a query over the
size, dates and times of files, a live results list with totals, saved
searches, and copy, move, delete, list files and user-defined actions on
what was found.

This package holds the desktop program, its help, manual page, desktop
entry and icon.")
include(CPack)
