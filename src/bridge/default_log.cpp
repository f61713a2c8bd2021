#include "bridge/default_log.h"

#include "platform/paths.h"

namespace ta {

std::filesystem::path default_log_path(Platform& platform) {
  constexpr auto FILE_NAME = "ta-speech.log";
  const auto documents = platform.documents_folder();
  if (!documents) return FILE_NAME;
  return join_path(join_path(*documents, "Tarvik"), FILE_NAME);
}

}  // namespace ta
