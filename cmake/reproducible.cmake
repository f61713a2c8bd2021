# Read by cpack before it makes a package (CPACK_PROJECT_CONFIG_FILE): the time every
# entry of the package carries. $SOURCE_DATE_EPOCH when it is set; else the time of the
# last commit, so two runs on one tree give the same bytes; else (a tree without git) the
# time of cmake/version.cmake. CPack's archive writer, for the .deb and the ZIP alike,
# reads the variable itself.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  get_filename_component(ta_source_dir "${CMAKE_CURRENT_LIST_DIR}" DIRECTORY)
  execute_process(COMMAND git -C "${ta_source_dir}" log -1 --format=%ct
                  OUTPUT_VARIABLE ta_epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE ta_git
                  TIMEOUT 30)
  if(NOT ta_git EQUAL 0 OR NOT ta_epoch MATCHES "^[0-9]+$")
    file(TIMESTAMP "${ta_source_dir}/cmake/version.cmake" ta_epoch "%s" UTC)
  endif()
  set(ENV{SOURCE_DATE_EPOCH} "${ta_epoch}")
endif()

# The package's version is the tree's at the moment of packaging: a commit made after
# cmake ran still names its own ZIP (see cmake/version.cmake).
include("${CMAKE_CURRENT_LIST_DIR}/version.cmake")
set(CPACK_PACKAGE_VERSION ${TA_PACKAGE_VERSION})
set(CPACK_PACKAGE_FILE_NAME "ta-bridge-${TA_PACKAGE_VERSION}-${CPACK_TA_WINDOWS_ARCH}")
