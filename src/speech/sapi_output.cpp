#include "speech/system_voice.h"

namespace ta {

std::unique_ptr<SpeechOutput> probe_system_voice() { return nullptr; }

}  // namespace ta
