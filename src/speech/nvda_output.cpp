#include "speech/nvda_output.h"

namespace ta {

std::unique_ptr<SpeechOutput> probe_nvda(bool) { return nullptr; }

}  // namespace ta
