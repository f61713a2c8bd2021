// NVDA's controller interface reached by the bridge itself over local RPC, without
// NVDA's controller client library: the calls that library makes, made here.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>

namespace ta {

// The status of a call that did not get as far as NVDA where there is no local RPC.
inline constexpr std::uint32_t NVDA_RPC_NOT_AVAILABLE = 1717;  // what Windows calls "unknown interface"

// A binding to the controller interface NVDA serves for this process's session and
// desktop. Every call returns what NVDA answered (0 for success) or, when the call did
// not get through or came back broken (NVDA not running, restarting, gone mid-call, an
// access refused), the RPC runtime's status for that; never throws, never stops the
// process. Texts are NUL-terminated UTF-16. A call takes as long as NVDA takes to
// answer: the runtime puts no time limit on local calls.
class NvdaRpcClient {
 public:
  virtual ~NvdaRpcClient() = default;
  // 0 while NVDA runs.
  [[nodiscard]] virtual std::uint32_t test_if_running() = 0;
  virtual std::uint32_t speak_text(const char16_t* text) = 0;
  virtual std::uint32_t cancel_speech() = 0;
  virtual std::uint32_t braille_message(const char16_t* text) = 0;
};

// A binding to NVDA's endpoint for this process's session and desktop. Makes no call
// to NVDA (a binding is the runtime's own bookkeeping), so it succeeds whether or not
// NVDA runs. On failure the RPC status, NVDA_RPC_NOT_AVAILABLE where there is no local
// RPC (off Windows).
[[nodiscard]] std::expected<std::unique_ptr<NvdaRpcClient>, std::uint32_t> connect_nvda_rpc();

}  // namespace ta
