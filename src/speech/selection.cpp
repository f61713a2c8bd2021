#include "speech/selection.h"

#include "speech/null_output.h"
#include "speech/nvda_output.h"
#include "speech/system_voice.h"
#include "speech/tolk_output.h"

namespace ta {

OutputProbes default_probes(ReaderNotices* notices) {
  // One line per output, in the order they are tried.
  return {
      [notices](bool braille) { return probe_nvda(braille, notices); },
      // Tolk gives way to NVDA as soon as the bridge can reach it itself.
      [notices](bool) { return probe_tolk(notices, [] { return probe_nvda(false) != nullptr; }); },
      [voice = system_voice_probe()](bool) { return voice(); },
  };
}

std::unique_ptr<SpeechOutput> select_output(bool braille, const OutputProbes& probes) {
  for (const OutputProbe& probe : probes) {
    if (!probe) continue;
    if (auto output = probe(braille)) return output;
  }
  return std::make_unique<NullOutput>();
}

}  // namespace ta
