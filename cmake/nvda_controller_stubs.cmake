# The stubs of NVDA's controller interface, generated at build time from our IDL by
# the mingw-w64 IDL compiler (Debian package mingw-w64-tools): interpreted stubs that
# rpcrt4 runs, needing no header beyond mingw-w64's own.
#
# ta_nvda_controller_stubs(<client|server> <output variable>): generates the stub of
# that side and its header (nvda_controller_<side>.h, in the build tree's
# generated/nvda_controller) and sets the variable to the generated C file. The client stub is then made to return every communication
# and fault failure as the call's status (cmake/comm_fault_status.cmake), because
# the IDL compiler does not honour [comm_status, fault_status] and mingw has no
# __try to catch the RPC runtime's exceptions with.
function(ta_nvda_controller_stubs side output)
  string(REGEX REPLACE "-g\\+\\+(-posix)?$" "-widl" widl_guess ${CMAKE_CXX_COMPILER})
  find_program(TA_WIDL NAMES ${widl_guess} x86_64-w64-mingw32-widl widl REQUIRED)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(width --win64)
  else()
    set(width --win32)
  endif()
  set(idl ${PROJECT_SOURCE_DIR}/src/platform/nvda_controller.idl)
  set(folder ${CMAKE_BINARY_DIR}/generated/nvda_controller)
  set(header ${folder}/nvda_controller_${side}.h)
  if(side STREQUAL "client")
    set(raw ${folder}/nvda_controller_c_raw.c)
    set(stub ${folder}/nvda_controller_c.c)
    add_custom_command(OUTPUT ${stub} ${header}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
      COMMAND ${TA_WIDL} ${width} -Oicf -h -H ${header} -c -C ${raw} ${idl}
      COMMAND ${CMAKE_COMMAND} -DINPUT=${raw} -DOUTPUT=${stub} -P ${PROJECT_SOURCE_DIR}/cmake/comm_fault_status.cmake
      DEPENDS ${idl} ${PROJECT_SOURCE_DIR}/cmake/comm_fault_status.cmake
      COMMENT "Client stub of NVDA's controller interface"
      VERBATIM)
  else()
    set(stub ${folder}/nvda_controller_s.c)
    add_custom_command(OUTPUT ${stub} ${header}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
      COMMAND ${TA_WIDL} ${width} -Oicf -h -H ${header} -s -S ${stub} ${idl}
      DEPENDS ${idl}
      COMMENT "Server stub of NVDA's controller interface"
      VERBATIM)
  endif()
  # The generated C is the IDL compiler's, not ours: our warnings are not its.
  set_source_files_properties(${stub} PROPERTIES COMPILE_OPTIONS "-w" SKIP_LINTING ON)
  set(${output} ${stub} PARENT_SCOPE)
endfunction()
