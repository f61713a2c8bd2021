// The system's COM voice object (SAPI's SpVoice), as little of it as the bridge uses.
// Windows only; nothing here names a system type, so its users need no system header.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/owned.h"

namespace ta {

// The COM functions the voice calls, so that a test can stand in for COM
// (platform/com_calls_windows.h).
struct ComCalls;

// The system's own COM functions. They live as long as the process.
[[nodiscard]] const ComCalls& system_com_calls();

// How Speak takes its text: SAPI's speak flags, with SAPI's values.
inline constexpr std::uint32_t VOICE_SPEAK_ASYNC = 1;               // return at once, speak on its own
inline constexpr std::uint32_t VOICE_SPEAK_PURGE_BEFORE_SPEAK = 2;  // drop what is still queued first
inline constexpr std::uint32_t VOICE_SPEAK_IS_NOT_XML = 16;         // the text is never read as markup

// A reference to a COM object; closing it releases the reference.
struct ComReferenceTraits {
  using Value = void*;
  static constexpr void* none() { return nullptr; }
  static bool valid(void* object) { return object != nullptr; }
  static void close(void* object);
};

// One reference to a voice object. Move-only; destroying it releases the reference.
class ComVoice {
 public:
  // Puts the calling thread into the multithreaded apartment (never undone, whatever
  // the answer) and creates a voice object. Nothing when it cannot be created; the
  // thread's pending error object is released then. `com` must outlive the voice.
  [[nodiscard]] static std::optional<ComVoice> create(const ComCalls& com);

  // Hands `text` (NUL-terminated UTF-16) to the voice. After a failed call the error
  // object COM may have left for the thread is taken and released, so it is not kept.
  void speak(const char16_t* text, std::uint32_t flags);

  ComVoice(ComVoice&&) noexcept = default;
  ComVoice& operator=(ComVoice&&) noexcept = default;
  ComVoice(const ComVoice&) = delete;
  ComVoice& operator=(const ComVoice&) = delete;
  ~ComVoice() = default;

 private:
  ComVoice(void* voice, const ComCalls& com) : voice_(voice), com_(&com) {}

  Owned<ComReferenceTraits> voice_;  // the ISpVoice
  const ComCalls* com_;
};

}  // namespace ta
