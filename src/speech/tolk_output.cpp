#include "speech/tolk_output.h"

namespace ta {

std::unique_ptr<SpeechOutput> probe_tolk() { return nullptr; }

}  // namespace ta
