#include "speech/selection.h"

#include "speech/jaws_output.h"
#include "speech/null_output.h"
#include "speech/nvda_output.h"
#include "speech/system_voice.h"
#include "speech/tolk_output.h"

namespace ta {

OutputProbes default_probes(ReaderNotices* notices) {
  // One line per output, in the order they are tried.
  return {
      {"La biblioteca de NVDA", [notices](bool braille) { return probe_nvda(braille, notices); }},
      // Tolk gives way to NVDA as soon as the bridge can reach it itself; an NVDA that
      // hangs in that call is not Tolk's silence. One bounded ask for every Tolk output
      // of the session, so that a hung NVDA holds one thread in all.
      {"La biblioteca de Tolk", [notices, reachable = bounded_nvda_reachable([] {
                                            return probe_nvda(false) != nullptr;
                                          })](bool) { return probe_tolk(notices, reachable); }},
      {"JAWS", [notices](bool braille) { return probe_jaws(braille, notices); }},
      {"La voz del sistema", [voice = system_voice_probe(notices)](bool) { return voice(); }},
  };
}

std::unique_ptr<SpeechOutput> select_output(bool braille, const OutputProbes& probes, std::size_t first,
                                            const ProbeWatch* watch) {
  for (std::size_t k = first; k < probes.size(); ++k) {
    if (!probes[k]) continue;
    if (watch != nullptr && !watch->before(k)) continue;
    auto output = probes[k](braille);
    if (watch != nullptr && !watch->after(k)) return nullptr;
    if (output) return output;
  }
  return std::make_unique<NullOutput>();
}

}  // namespace ta
