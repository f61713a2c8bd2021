#include "main/main_loop.h"
#include "platform/platform.h"
#include "speech/library_diagnosis.h"
#include "speech/selection.h"

int main(int argc, char** argv) {
  ta::prepare_process();
  const auto arguments = ta::command_line_arguments(argc, argv);
  ta::ReaderNotices notices;
  return ta::bridge_main(arguments, ta::system_platform(), ta::default_probes(&notices), &notices);
}
