# What `cmake --install` puts where, and the ZIPs CPack makes of it:
#   Windows: ta-bridge-<package version>-win64.zip (win32 for the 32-bit build)
#            holding ta-bridge.exe, the user documents (LEEME.txt, README.txt,
#            writer-protocol.txt and the licence as LICENSE.txt, with Windows line
#            ends and a UTF-8 mark, so that a double click opens them readable) side
#            by side.
#   Linux:   bin/ta-bridge, the man page and the user documents with the licence, as
#            they are. The Debian package is built from debian/, which installs
#            these and makes them Debian's (see README.md, "Packages").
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
  # Installed as they are, the way a program's own install does it: the Debian package
  # (debian/) compresses them, strips the executable into a -dbgsym package and puts
  # Debian's copyright file in place of the licence; README.md lists the differences.
  install(FILES ${PROJECT_SOURCE_DIR}/docs/ta-bridge.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
          COMPONENT ${TA_PACKAGE_COMPONENT})
  set(documents)
  foreach(name ${TA_USER_DOCUMENTS})
    list(APPEND documents ${PROJECT_SOURCE_DIR}/docs/${name})
  endforeach()
  install(FILES ${documents} ${PROJECT_SOURCE_DIR}/LICENSE
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/ta-bridge COMPONENT ${TA_PACKAGE_COMPONENT})
endif()

# CPack makes the ZIPs only; the Debian package is built from debian/ by
# dpkg-buildpackage (scripts/package.sh), the way a Debian maintainer builds it, so
# that there is one way to make it and it gets dpkg-buildflags' hardening and a
# debug-symbols package.
if(NOT WIN32)
  return()
endif()

set(CPACK_PACKAGE_NAME ta-bridge)
set(CPACK_PACKAGE_VENDOR "The ta-bridge developers")
set(CPACK_PACKAGE_VERSION ${TA_PACKAGE_VERSION})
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

if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(TA_WINDOWS_ARCH win64)
else()
  set(TA_WINDOWS_ARCH win32)
endif()
set(CPACK_GENERATOR ZIP)
# cmake/reproducible.cmake names the file again at packaging time, with this and the
# version of the commit then.
set(CPACK_TA_WINDOWS_ARCH ${TA_WINDOWS_ARCH})
set(CPACK_PACKAGE_FILE_NAME "ta-bridge-${TA_PACKAGE_VERSION}-${TA_WINDOWS_ARCH}")
# Windows' "Extract all" already makes a folder named after the archive.
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)

include(CPack)
