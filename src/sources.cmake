# The bridge's sources, listed once for the program, its tests (both through ta_core)
# and the fuzz targets (fuzz/CMakeLists.txt, a project of its own built with clang).
# Paths are relative to this folder.
set(TA_PORTABLE_SOURCES
  bridge/default_log.cpp
  bridge/line_protocol.cpp
  bridge/log_follower.cpp
  bridge/opener.cpp
  main/arguments.cpp
  main/main_loop.cpp
  platform/console_writer.cpp
  platform/launch.cpp
  platform/paths.cpp
  platform/start_command_line.cpp
  platform/xdg_user_dirs.cpp
  speech/dynamic_library.cpp
  speech/jaws_output.cpp
  speech/library_diagnosis.cpp
  speech/nvda_output.cpp
  speech/selection.cpp
  speech/speech_thread.cpp
  speech/tolk_output.cpp
  speech/wide_text.cpp
  text/utf16.cpp
  text/utf8.cpp
)
# The UTF-8 check and the UTF-16 conversion have forms of their own for x86
# processors; elsewhere the portable ones serve alone. TA_PROCESSOR_SOURCES is the unit
# for the processor being built for, TA_OTHER_PROCESSOR_SOURCES the portable one.
set(TA_OTHER_PROCESSOR_SOURCES
  text/fast_paths_other.cpp
)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|i[3-6]86|x86)$")
  set(TA_PROCESSOR_SOURCES text/fast_paths_x86.cpp)
else()
  set(TA_PROCESSOR_SOURCES ${TA_OTHER_PROCESSOR_SOURCES})
endif()
set(TA_WINDOWS_SOURCES
  platform/com_voice_windows.cpp
  platform/environment_windows.cpp
  platform/jaws_api_windows.cpp
  platform/launch_windows.cpp
  platform/library_windows.cpp
  platform/nvda_rpc_windows.cpp
  platform/reader_window_windows.cpp
  platform/log_lock_windows.cpp
  platform/platform_windows.cpp
  speech/sapi_output_windows.cpp
)
set(TA_POSIX_SOURCES
  platform/child_process_posix.cpp
  platform/descriptor_limit_posix.cpp
  platform/environment_posix.cpp
  platform/jaws_api_posix.cpp
  platform/launch_posix.cpp
  platform/library_posix.cpp
  platform/nvda_rpc_posix.cpp
  platform/reader_window_posix.cpp
  platform/log_lock_posix.cpp
  platform/platform_posix.cpp
  platform/support_posix.cpp
  platform/stream_socket_posix.cpp
  speech/speech_dispatcher_output_posix.cpp
  speech/speech_dispatcher_settings_posix.cpp
  speech/ssip_connection_posix.cpp
)
