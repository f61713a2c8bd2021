// The bridge's own client of NVDA's controller interface: local RPC (ncalrpc) to the
// endpoint NVDA serves for each session and desktop, through the stub generated from
// platform/nvda_controller.idl. Its entry point nvda_controller_call returns the
// runtime's communication and fault failures as the call's status (see
// cmake/comm_fault_status.cmake), so a call to an NVDA that is gone, restarting or
// refusing us comes back as a value.
#include <windows.h>

#include <rpc.h>

#include <cstddef>
#include <cstdlib>
#include <mutex>
#include <string>

#include <nvda_controller_client.h>  // generated from platform/nvda_controller.idl
#include "platform/nvda_rpc.h"

// The stubs' memory for what they marshal.
extern "C" void* __RPC_USER MIDL_user_allocate(std::size_t size) { return std::malloc(size); }
extern "C" void __RPC_USER MIDL_user_free(void* pointer) { std::free(pointer); }

// Operation `operation` of the interface (0 to 3, in its order) with `text` or NULL:
// what NVDA answered, or the runtime's status when the call failed. Raises nothing.
extern "C" error_status_t __cdecl nvda_controller_call(unsigned operation, const wchar_t* text);

namespace ta {

namespace {

// A desktop name is short; one longer than this is no desktop NVDA serves.
constexpr DWORD MOST_DESKTOP_NAME_BYTES = 256 * sizeof(wchar_t);

// The stubs take their binding from one variable (the interface's implicit handle), so
// that a call sets it and makes the call under this lock: two bindings alive at once
// (an output and the next one's probe) never cross.
std::mutex& binding_lock() {
  static std::mutex lock;
  return lock;
}

// "NvdaCtlr.<session id>.<desktop name>", the name NVDA listens under for this
// process's session and the desktop of the calling thread.
std::expected<std::wstring, std::uint32_t> endpoint_name() {
  DWORD session = 0;
  if (!::ProcessIdToSessionId(::GetCurrentProcessId(), &session)) return std::unexpected(::GetLastError());
  wchar_t desktop[MOST_DESKTOP_NAME_BYTES / sizeof(wchar_t) + 1] = {};
  if (!::GetUserObjectInformationW(::GetThreadDesktop(::GetCurrentThreadId()), UOI_NAME, desktop,
                                   MOST_DESKTOP_NAME_BYTES, nullptr)) {
    return std::unexpected(::GetLastError());
  }
  return L"NvdaCtlr." + std::to_wstring(session) + L"." + desktop;
}

class WindowsNvdaRpc final : public NvdaRpcClient {
 public:
  explicit WindowsNvdaRpc(RPC_BINDING_HANDLE binding) : binding_(binding) {}
  WindowsNvdaRpc(const WindowsNvdaRpc&) = delete;
  WindowsNvdaRpc& operator=(const WindowsNvdaRpc&) = delete;
  ~WindowsNvdaRpc() override { ::RpcBindingFree(&binding_); }

  std::uint32_t test_if_running() override { return call(TEST_IF_RUNNING, nullptr); }
  std::uint32_t speak_text(const char16_t* text) override { return call(SPEAK_TEXT, text); }
  std::uint32_t cancel_speech() override { return call(CANCEL_SPEECH, nullptr); }
  std::uint32_t braille_message(const char16_t* text) override { return call(BRAILLE_MESSAGE, text); }

 private:
  // The operations' numbers: their order in the interface.
  enum Operation : unsigned { TEST_IF_RUNNING = 0, SPEAK_TEXT = 1, CANCEL_SPEECH = 2, BRAILLE_MESSAGE = 3 };

  std::uint32_t call(Operation operation, const char16_t* text) {
    const std::lock_guard lock(binding_lock());
    nvda_controller_binding = binding_;
    return nvda_controller_call(operation, reinterpret_cast<const wchar_t*>(text));
  }

  RPC_BINDING_HANDLE binding_;
};

}  // namespace

std::expected<std::unique_ptr<NvdaRpcClient>, std::uint32_t> connect_nvda_rpc() {
  auto endpoint = endpoint_name();
  if (!endpoint) return std::unexpected(endpoint.error());
  RPC_WSTR text = nullptr;
  RPC_STATUS status = ::RpcStringBindingComposeW(nullptr, reinterpret_cast<RPC_WSTR>(const_cast<wchar_t*>(L"ncalrpc")),
                                                 nullptr, reinterpret_cast<RPC_WSTR>(endpoint->data()), nullptr, &text);
  if (status != RPC_S_OK) return std::unexpected(static_cast<std::uint32_t>(status));
  RPC_BINDING_HANDLE binding = nullptr;
  status = ::RpcBindingFromStringBindingW(text, &binding);
  ::RpcStringFreeW(&text);
  if (status != RPC_S_OK) return std::unexpected(static_cast<std::uint32_t>(status));
  // Bounds how long the runtime tries to reach the endpoint, where it honours it.
  ::RpcMgmtSetComTimeout(binding, RPC_C_BINDING_MIN_TIMEOUT);
  return std::make_unique<WindowsNvdaRpc>(binding);
}

}  // namespace ta
