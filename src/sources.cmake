# The bridge's sources, listed once for the program, its tests (both through ta_core)
# and the fuzz targets (fuzz/CMakeLists.txt, a project of its own built with clang).
# Paths are relative to this folder.
set(TA_PORTABLE_SOURCES
  bridge/default_log.cpp
  bridge/line_protocol.cpp
  bridge/log_follower.cpp
  bridge/opener.cpp
  bridge/start_command_line.cpp
  main/arguments.cpp
  main/bridge.cpp
  platform/console_writer.cpp
  platform/launch.cpp
  platform/paths.cpp
  platform/xdg_user_dirs.cpp
  speech/nvda_output.cpp
  speech/selection.cpp
  speech/tolk_output.cpp
  speech/wide_text.cpp
  text/utf16.cpp
  text/utf8.cpp
)
set(TA_WINDOWS_SOURCES
  platform/environment_windows.cpp
  platform/launch_windows.cpp
  platform/platform_windows.cpp
  speech/dynamic_library_windows.cpp
  speech/sapi_output.cpp
)
set(TA_POSIX_SOURCES
  platform/child_process_posix.cpp
  platform/launch_posix.cpp
  platform/platform_posix.cpp
  platform/stream_socket_posix.cpp
  speech/dynamic_library_posix.cpp
  speech/speech_dispatcher_output.cpp
)
