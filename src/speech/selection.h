// Chooses the speech output: the first of NVDA, Tolk, JAWS and the system voice that
// can be had, else the silent output.
#pragma once

#include <concepts>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "speech/speech_output.h"

namespace ta {

class ReaderNotices;

// A probe yields a new output, or nullptr with everything it acquired released again.
// It may carry the name of what it loads, which the console gives when the probe does
// not return ("La biblioteca de Tolk").
class OutputProbe {
 public:
  using Make = std::function<std::unique_ptr<SpeechOutput>(bool braille)>;

  OutputProbe() = default;
  OutputProbe(std::nullptr_t) {}  // NOLINT: an empty probe, passed over
  template <class F>
  requires(!std::same_as<std::remove_cvref_t<F>, OutputProbe> && std::convertible_to<F, Make>) OutputProbe(F make)
      : make_(std::move(make)) {}  // NOLINT: a bare probe, as the list is written
  template <class F>
  requires std::convertible_to<F, Make> OutputProbe(std::string library, F make)
      : library_(std::move(library)), make_(std::move(make)) {}

  [[nodiscard]] std::unique_ptr<SpeechOutput> operator()(bool braille) const { return make_(braille); }
  explicit operator bool() const { return static_cast<bool>(make_); }
  // What the console calls the probe's library; empty when it was given no name.
  [[nodiscard]] const std::string& library() const { return library_; }

 private:
  std::string library_;
  Make make_;
};

// The probes in the order they are tried. An empty probe is passed over.
using OutputProbes = std::vector<OutputProbe>;

// The real probes of this platform: NVDA, Tolk, JAWS (Windows only, through its own
// automation object), then the system voice (SAPI on Windows, Speech Dispatcher on Linux). Made once and kept for every
// selection: the system voice's probe remembers a daemon that hangs or a start command that still runs, so that it is
// not waited for again at every check. With `notices` (which must outlive the probes), the readers' probes tell there
// why a library present cannot be used.
[[nodiscard]] OutputProbes default_probes(ReaderNotices* notices = nullptr);

// Told of each probe of a walk, on the walk's thread: `before` (with the probe's index)
// may pass the probe over; `after`, once it returned, may end the walk, which then
// releases what the probe yielded and gives nullptr.
struct ProbeWatch {
  std::function<bool(std::size_t probe)> before;
  std::function<bool(std::size_t probe)> after;
};

// Tries the probes in order from `first` and returns the first output one yields, else
// the silent output; nullptr only when `watch` ended the walk.
[[nodiscard]] std::unique_ptr<SpeechOutput> select_output(bool braille, const OutputProbes& probes,
                                                          std::size_t first = 0, const ProbeWatch* watch = nullptr);

}  // namespace ta
