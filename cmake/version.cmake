# The bridge's version, kept here alone: the program's project, its console lines
# (BRIDGE_VERSION), the Windows resources and packages, and the fuzz targets' project
# all take it from this file.
set(TA_VERSION 1.3.0)
# ON only in the commit that makes release TA_VERSION. Between releases the packages
# say so: their version is TA_VERSION+git<date>.<commit>, which sorts after
# TA_VERSION and before the next release, while the console keeps TA_VERSION.
# CHANGELOG.md then has an "Unreleased" section and debian/changelog an UNRELEASED
# entry; the release tests check that the three agree.
set(TA_RELEASED OFF)

# TA_PACKAGE_VERSION: the version the packages carry. <date> is the last commit's day
# (UTC) and <commit> its abbreviated hash; a tree without git says "+git0.unknown".
# `cmake -DTA_PRINT_PACKAGE_VERSION=ON -P cmake/version.cmake` prints it.
if(TA_RELEASED)
  set(TA_PACKAGE_VERSION ${TA_VERSION})
else()
  # The day in UTC, whatever the builder's zone.
  if(DEFINED ENV{TZ})
    set(ta_zone "$ENV{TZ}")
  endif()
  set(ENV{TZ} UTC)
  execute_process(COMMAND git -C "${CMAKE_CURRENT_LIST_DIR}/.." log -1 --abbrev=7
                          --date=format-local:%Y%m%d --format=%cd.%h
                  OUTPUT_VARIABLE ta_commit OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET
                  RESULT_VARIABLE ta_git TIMEOUT 30)
  if(DEFINED ta_zone)
    set(ENV{TZ} "${ta_zone}")
  else()
    unset(ENV{TZ})
  endif()
  if(NOT ta_git EQUAL 0 OR NOT ta_commit MATCHES "^[0-9]+\\.[0-9a-f]+$")
    set(ta_commit 0.unknown)
  endif()
  set(TA_PACKAGE_VERSION ${TA_VERSION}+git${ta_commit})
endif()

if(TA_PRINT_PACKAGE_VERSION)
  message(${TA_PACKAGE_VERSION})
endif()
