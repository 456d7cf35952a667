# Install rules and the Debian package.
#
# The two programs go into one folder under /opt (TELVO_PROGRAM_DIR): the
# host service serves only a telvo_cli that lies in a root-owned folder that
# is a direct child of /opt, beside the service program itself. The rest
# follows the prefix (default /usr): the `telvo` command, the desktop entry,
# the icons and the documentation. The service unit goes where systemd reads
# packaged units. DESTDIR stages the whole tree.
include(GNUInstallDirs)

if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX /usr CACHE PATH "Install prefix" FORCE)
endif()
set(TELVO_PROGRAM_DIR /opt/telvo CACHE PATH
  "Folder of telvo_cli and ovra_windows_host (a direct child of /opt for the host service)")
set(TELVO_SYSTEMD_UNIT_DIR /lib/systemd/system CACHE PATH "Folder of the systemd service unit")

install(TARGETS telvo_cli ovra_windows_host RUNTIME DESTINATION ${TELVO_PROGRAM_DIR})
install(PROGRAMS ${PROJECT_SOURCE_DIR}/packaging/enroll DESTINATION ${TELVO_PROGRAM_DIR})

# The command line: /usr/bin/telvo points at the installed telvo_cli.
set(telvo_link ${PROJECT_BINARY_DIR}/install/telvo)
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/install)
file(CREATE_LINK ${TELVO_PROGRAM_DIR}/telvo_cli ${telvo_link} SYMBOLIC)
install(FILES ${telvo_link} DESTINATION ${CMAKE_INSTALL_BINDIR})

# The unit starts the installed service program.
file(READ ${PROJECT_SOURCE_DIR}/packaging/OVRATelvoHost.service unit_text)
string(REPLACE "ExecStart=/opt/telvo/" "ExecStart=${TELVO_PROGRAM_DIR}/" unit_text "${unit_text}")
file(WRITE ${PROJECT_BINARY_DIR}/install/OVRATelvoHost.service "${unit_text}")
install(FILES ${PROJECT_BINARY_DIR}/install/OVRATelvoHost.service DESTINATION ${TELVO_SYSTEMD_UNIT_DIR})

install(FILES ${PROJECT_SOURCE_DIR}/packaging/telvo.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
foreach(size 48 256)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/icons/telvo-${size}.png
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME telvo.png)
endforeach()

# Documentation: the README, the copyright file and a compressed changelog.
set(doc_dir ${CMAKE_INSTALL_DATADIR}/doc/telvo)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/packaging/copyright DESTINATION ${doc_dir})
find_program(GZIP_PROGRAM gzip REQUIRED)
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/install/changelog.gz
  COMMAND ${GZIP_PROGRAM} -9nc ${PROJECT_SOURCE_DIR}/packaging/changelog > ${PROJECT_BINARY_DIR}/install/changelog.gz
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog VERBATIM)
add_custom_target(telvo_install_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/install/changelog.gz)
install(FILES ${PROJECT_BINARY_DIR}/install/changelog.gz DESTINATION ${doc_dir})
# The programs live under /opt on purpose (see above).
install(FILES ${PROJECT_SOURCE_DIR}/packaging/lintian-overrides
  DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME telvo)

# cpack -G DEB in the build folder makes telvo_<version>_<arch>.deb. The unit
# is installed but not enabled: the package has no maintainer scripts.
set(CPACK_PACKAGE_NAME telvo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Telvo developers <dev@telvo.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Remote control, screen sharing and presentations")
set(CPACK_PACKAGE_DESCRIPTION
  "Telvo connects to and controls remote computers, shares screens and runs\npresentations. It holds the launcher, the Host, the Controller, the file\nmanager and the host service with its sign-in agent.")
# A Debian package installs under /usr, whatever prefix this build has.
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://telvo.example")
# The launcher opens WebKit and the notification-area library when it makes
# its window, so the shared-library scan cannot see them: their packages are
# looked up from the library names the launcher opens.
file(STRINGS ${PROJECT_SOURCE_DIR}/client/core/client_cli/launcher/linux/ui_libraries.h opened_lines
  REGEX "\"lib[^\"]+\\.so\\.[0-9]+\"")
find_program(DPKG_QUERY dpkg-query)
set(opened_packages "")
foreach(line IN LISTS opened_lines)
  string(REGEX MATCH "lib[^\"]+\\.so\\.[0-9]+" soname "${line}")
  if(DPKG_QUERY)
    execute_process(COMMAND ${DPKG_QUERY} -S "*/${soname}" OUTPUT_VARIABLE owner
      RESULT_VARIABLE owner_rc ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(owner_rc EQUAL 0)
      string(REGEX REPLACE "[:,].*" "" owner "${owner}")
      list(APPEND opened_packages ${owner})
    endif()
  endif()
endforeach()
list(REMOVE_DUPLICATES opened_packages)
string(REPLACE ";" ", " CPACK_DEBIAN_PACKAGE_DEPENDS "${opened_packages}")
set(CPACK_GENERATOR DEB)
include(CPack)
