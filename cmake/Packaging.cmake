# What `cmake --install` puts where, and the packages CPack makes of it:
#   Windows: ta-bridge-<version>-win64.zip (win32 for the 32-bit build) holding
#            ta-bridge.exe, the user documents (LEEME.txt, README.txt,
#            writer-protocol.txt and the licence as LICENSE.txt, with Windows line
#            ends and a UTF-8 mark, so that a double click opens them readable) side
#            by side.
#   Linux:   ta-bridge_<version>-1_<arch>.deb with the executable, the man page, the
#            same user documents and Debian's changelog and copyright files;
#            `cmake --install <build> --prefix <dir>` installs the same.
# The developer README.md stays in the source tree: it links to files no package holds.
# Only the component "bridge" is installed and packaged, so nothing a test or a
# third-party project might install can end up in a package.

include(GNUInstallDirs)

# `make install` and cpack package what has been built, without building first: a
# package made by the release tests holds exactly the executable the other tests ran.
# scripts/package.sh builds before it packages.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(TA_PACKAGE_COMPONENT bridge)

# What the user reads, the same in both packages.
set(TA_USER_DOCUMENTS LEEME.txt README.txt writer-protocol.txt)
set(TA_PACKAGE_FILES ${CMAKE_CURRENT_BINARY_DIR}/package-files)
file(MAKE_DIRECTORY ${TA_PACKAGE_FILES})

# Copies a text of the source tree into the package files as <name>, with the given line
# ends (see cmake/text-file.cmake).
function(ta_package_file in name line_end out_var)
  set(out ${TA_PACKAGE_FILES}/${name})
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DIN=${in} -DOUT=${out} -DLINE_END=${line_end} -P ${PROJECT_SOURCE_DIR}/cmake/text-file.cmake
    DEPENDS ${in} ${PROJECT_SOURCE_DIR}/cmake/text-file.cmake
    VERBATIM)
  set(${out_var} ${out} PARENT_SCOPE)
endfunction()

# Copies docs/<name> into the package files with the given line ends.
function(ta_package_text name line_end out_var)
  ta_package_file(${PROJECT_SOURCE_DIR}/docs/${name} ${name} ${line_end} out)
  set(${out_var} ${out} PARENT_SCOPE)
endfunction()

if(WIN32)
  # Everything in one folder: the screen reader libraries and the documents are found
  # beside the executable.
  install(TARGETS ta-bridge RUNTIME DESTINATION . COMPONENT ${TA_PACKAGE_COMPONENT})
  set(shipped)
  foreach(name ${TA_USER_DOCUMENTS})
    ta_package_text(${name} CRLF out)
    list(APPEND shipped ${out})
  endforeach()
  # Without an extension a double click asks what to open it with.
  ta_package_file(${PROJECT_SOURCE_DIR}/LICENSE LICENSE.txt CRLF out)
  list(APPEND shipped ${out})
  add_custom_target(ta_package_documents ALL DEPENDS ${shipped})
  install(FILES ${shipped} DESTINATION . COMPONENT ${TA_PACKAGE_COMPONENT})
else()
  # The build tree's executable finds the test doubles beside it through its run path
  # ($ORIGIN); the installed one has none and finds libraries where the system keeps
  # them, as Debian asks of a program in /usr/bin.
  # The run path is taken out of the installed copy only: letting CMake relink or
  # rewrite it would pad the build tree's run path with an empty entry, which the
  # loader reads as the working directory.
  install(TARGETS ta-bridge RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${TA_PACKAGE_COMPONENT})
  install(CODE "file(RPATH_REMOVE FILE \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/ta-bridge\")"
          COMPONENT ${TA_PACKAGE_COMPONENT})

  # Debian compresses man pages, changelogs and any document over 4 KB, with gzip -9;
  # -n leaves out the name and time, so the package is reproducible.
  find_program(TA_GZIP gzip REQUIRED)
  function(ta_gzip in out)
    add_custom_command(OUTPUT ${out}
      COMMAND ${TA_GZIP} -9 -n -c ${in} > ${out}
      DEPENDS ${in}
      VERBATIM)
  endfunction()

  set(docdir ${CMAKE_INSTALL_DATAROOTDIR}/doc/ta-bridge)
  set(compressed)
  ta_gzip(${PROJECT_SOURCE_DIR}/docs/ta-bridge.1 ${TA_PACKAGE_FILES}/ta-bridge.1.gz)
  install(FILES ${TA_PACKAGE_FILES}/ta-bridge.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
          COMPONENT ${TA_PACKAGE_COMPONENT})
  list(APPEND compressed ${TA_PACKAGE_FILES}/ta-bridge.1.gz)
  foreach(name ${TA_USER_DOCUMENTS})
    ta_package_text(${name} LF text)
    # The size decides the name, so a document that grows is looked at again.
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/${name})
    file(SIZE ${PROJECT_SOURCE_DIR}/docs/${name} size)
    if(size GREATER 4096)
      ta_gzip(${text} ${text}.gz)
      set(text ${text}.gz)
    endif()
    list(APPEND compressed ${text})
    install(FILES ${text} DESTINATION ${docdir} COMPONENT ${TA_PACKAGE_COMPONENT})
  endforeach()
  # Debian's names: the upstream changes as changelog.gz, the packaging's own as
  # changelog.Debian.gz, the licence as copyright.
  ta_gzip(${PROJECT_SOURCE_DIR}/CHANGELOG.md ${TA_PACKAGE_FILES}/changelog.gz)
  ta_gzip(${PROJECT_SOURCE_DIR}/cmake/debian/changelog ${TA_PACKAGE_FILES}/changelog.Debian.gz)
  list(APPEND compressed ${TA_PACKAGE_FILES}/changelog.gz ${TA_PACKAGE_FILES}/changelog.Debian.gz)
  install(FILES ${TA_PACKAGE_FILES}/changelog.gz ${TA_PACKAGE_FILES}/changelog.Debian.gz
                ${PROJECT_SOURCE_DIR}/cmake/debian/copyright
          DESTINATION ${docdir} COMPONENT ${TA_PACKAGE_COMPONENT})
  # Rules of lintian that do not fit this package, each with its reason.
  install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/lintian-overrides
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME ta-bridge
          COMPONENT ${TA_PACKAGE_COMPONENT})
  add_custom_target(ta_package_documents ALL DEPENDS ${compressed})
endif()

set(CPACK_PACKAGE_NAME ta-bridge)
set(CPACK_PACKAGE_VENDOR "The ta-bridge developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Speech bridge of Tarvik Vodura: reads a game's log aloud")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/docs/README.txt)
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};${TA_PACKAGE_COMPONENT};/")
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_IGNORE_FILES "/build/;/\\\\.git/;__pycache__")
# Reproducible packages: every time in them is the last commit's (or $SOURCE_DATE_EPOCH
# when it is set), not the moment of packaging, so two runs on one tree give the same
# bytes. cmake/reproducible.cmake sets that time for each cpack run; CPack's archives
# give it to every entry in place of the moment its file was copied or stripped.
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/reproducible.cmake)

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
  # The Debian revision: the packaging of upstream 1.3.0, whose own record is
  # cmake/debian/changelog.
  set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
  # The project has no public contact address yet; Debian requires one, so this is a
  # placeholder in the .invalid domain, which never delivers (see cmake/debian/copyright).
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "ta-bridge developers <ta-bridge@packages.invalid>")
  set(CPACK_DEBIAN_PACKAGE_SECTION sound)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # The system voice is loaded at run time when it is there; without it the bridge
  # still runs and keeps looking for a screen reader. xdg-open is what "@open" hands
  # web addresses and manuals to; without it the request prints its line and nothing opens.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "speech-dispatcher, xdg-utils")
  # The summary above is the first line; CPack indents these.
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"ta-bridge follows a plain text log that a game appends to, one request per
line, and hands each new line to the speech output the machine offers:
Speech Dispatcher on Linux, or a silent output that keeps looking for one
every few seconds. A few lines are commands: stop the speech, a keep-alive,
and open a web address or one of the game's manuals in the browser.")
endif()

include(CPack)
