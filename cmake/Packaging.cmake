# What `cmake --install` puts where, and the packages CPack makes of it:
#   Windows: ta-bridge-<version>-win64.zip (win32 for the 32-bit build) holding
#            ta-bridge.exe, README.md and LICENSE side by side.
#   Linux:   ta-bridge_<version>_<arch>.deb with the executable, the man page and the
#            documentation; `cmake --install <build> --prefix <dir>` installs the same.
# Only the component "bridge" is installed and packaged, so nothing a test or a
# third-party project might install can end up in a package.

include(GNUInstallDirs)

# `make install` and cpack package what has been built, without building first: a
# package made by the release tests holds exactly the executable the other tests ran.
# scripts/package.sh builds before it packages.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(TA_PACKAGE_COMPONENT bridge)

if(WIN32)
  # Everything in one folder: the screen reader libraries and the documents are found
  # beside the executable.
  install(TARGETS ta-bridge RUNTIME DESTINATION . COMPONENT ${TA_PACKAGE_COMPONENT})
  install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
          DESTINATION . COMPONENT ${TA_PACKAGE_COMPONENT})
else()
  install(TARGETS ta-bridge RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${TA_PACKAGE_COMPONENT})

  # Debian installs man pages compressed; gzip -n keeps the package reproducible.
  find_program(TA_GZIP gzip)
  set(TA_MAN_PAGE ${PROJECT_SOURCE_DIR}/docs/ta-bridge.1)
  if(TA_GZIP)
    set(TA_MAN_PAGE_GZ ${CMAKE_CURRENT_BINARY_DIR}/ta-bridge.1.gz)
    add_custom_command(OUTPUT ${TA_MAN_PAGE_GZ}
      COMMAND ${TA_GZIP} -9 -n -c ${TA_MAN_PAGE} > ${TA_MAN_PAGE_GZ}
      DEPENDS ${TA_MAN_PAGE}
      COMMENT "Compressing the man page")
    add_custom_target(ta_man_page ALL DEPENDS ${TA_MAN_PAGE_GZ})
    install(FILES ${TA_MAN_PAGE_GZ} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${TA_PACKAGE_COMPONENT})
  else()
    install(FILES ${TA_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${TA_PACKAGE_COMPONENT})
  endif()

  install(FILES
      ${PROJECT_SOURCE_DIR}/README.md
      ${PROJECT_SOURCE_DIR}/CHANGELOG.md
      ${PROJECT_SOURCE_DIR}/docs/guia-usuario.md
      ${PROJECT_SOURCE_DIR}/docs/user-guide.md
      ${PROJECT_SOURCE_DIR}/docs/writer-protocol.md
    DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT ${TA_PACKAGE_COMPONENT})
  # Debian's place for the licence.
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR}
          RENAME copyright COMPONENT ${TA_PACKAGE_COMPONENT})
endif()

set(CPACK_PACKAGE_NAME ta-bridge)
set(CPACK_PACKAGE_VENDOR "The ta-bridge developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Speech bridge of Tarvik Vodura: reads a game's log aloud")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};${TA_PACKAGE_COMPONENT};/")
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_IGNORE_FILES "/build/;/\\\\.git/;__pycache__")

if(WIN32)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(TA_WINDOWS_ARCH win64)
  else()
    set(TA_WINDOWS_ARCH win32)
  endif()
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME "ta-bridge-${PROJECT_VERSION}-${TA_WINDOWS_ARCH}")
  # Windows' "Extract all" already makes a folder named after the archive.
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_PACKAGE_NAME ta-bridge)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "The ta-bridge developers")
  set(CPACK_DEBIAN_PACKAGE_SECTION sound)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # The system voice is loaded at run time when it is there; without it the bridge
  # still runs and keeps looking for a screen reader.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS speech-dispatcher)
  # The summary above is the first line; CPack indents these.
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"ta-bridge follows a plain text log that a game appends to, one request per
line, and hands each new line to the speech output the machine offers:
Speech Dispatcher on Linux, or a silent output that keeps looking for one
every few seconds. A few lines are commands: stop the speech, a keep-alive,
and open a web address or one of the game's manuals in the browser.")
endif()

include(CPack)
