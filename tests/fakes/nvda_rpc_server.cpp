// A stand-in for NVDA's side of its controller interface, following the contract of
// NVDA's public controller documentation and interface definition: version 1.0 of
// interface DFF50B99-F7FD-4ca7-A82C-DAEB3E025295 served over local RPC on the endpoint
// "NvdaCtlr.<session id>.<desktop name>", its first four operations testIfRunning,
// speakText, cancelSpeech and brailleMessage taking NUL-terminated UTF-16 and
// answering an error_status_t, 0 for success. Built from our own IDL
// (src/platform/nvda_controller.idl).
//
// It shows NVDA's main window as NVDA does (class "wxWindowClassNR", title "NVDA";
// not with --without-window), prints "ready" once it listens, and serves until its
// standard input closes, or for at most two minutes, so that a test that dies leaves
// nothing behind for long.
//
// Every call is recorded, with its text, to the file named by TA_FAKE_NVDA_RPC_LOG, in
// the fake libraries' form: "<monotonic ns>\t<operation>[\t<text>]". How it answers is
// read at every call from the file named by TA_FAKE_NVDA_RPC_CONTROL:
//   absent or "running"  every call answers 0;
//   "error"              every call answers 5 (access denied), testIfRunning too;
//   "hang"               the call is recorded and then never answered (until the end);
//   "exit"               the call is recorded and the process exits before answering.
#include <windows.h>

#include <rpc.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fake_library_recorder.h"
#include "nvda_controller_server.h"
#include "reader_window_double.h"

extern "C" void* __RPC_USER MIDL_user_allocate(std::size_t size) { return std::malloc(size); }
extern "C" void __RPC_USER MIDL_user_free(void* pointer) { std::free(pointer); }

namespace {

constexpr const char* LOG = "TA_FAKE_NVDA_RPC_LOG";
constexpr const char* CONTROL = "TA_FAKE_NVDA_RPC_CONTROL";
constexpr error_status_t REFUSED = ERROR_ACCESS_DENIED;

// Records the call, then answers as the control file says.
error_status_t answer(const char* operation, const wchar_t* text = nullptr) {
  if (text != nullptr) {
    const fake::Utf8 utf8(reinterpret_cast<const char16_t*>(text));
    fake::record(LOG, operation, utf8.text);
  } else {
    fake::record(LOG, operation);
  }
  if (fake::control_says(CONTROL, "exit")) ::ExitProcess(9);
  if (fake::control_says(CONTROL, "hang")) ::Sleep(ta::test_support::MOST_WINDOW_LIFETIME_MS);
  if (fake::control_says(CONTROL, "error")) return REFUSED;
  return 0;
}

std::wstring endpoint_name() {
  DWORD session = 0;
  ::ProcessIdToSessionId(::GetCurrentProcessId(), &session);
  wchar_t desktop[257] = {};
  ::GetUserObjectInformationW(::GetThreadDesktop(::GetCurrentThreadId()), UOI_NAME, desktop, 256 * sizeof(wchar_t),
                              nullptr);
  return L"NvdaCtlr." + std::to_wstring(session) + L"." + desktop;
}

}  // namespace

extern "C" {
error_status_t testIfRunning() { return answer("testIfRunning"); }
error_status_t speakText(const wchar_t* text) { return answer("speakText", text); }
error_status_t cancelSpeech() { return answer("cancelSpeech"); }
error_status_t brailleMessage(const wchar_t* message) { return answer("brailleMessage", message); }
}

int main(int argc, char** argv) {
  const bool window_wanted = !(argc > 1 && std::string(argv[1]) == "--without-window");
  std::wstring endpoint = endpoint_name();
  RPC_STATUS status =
      ::RpcServerUseProtseqEpW(reinterpret_cast<RPC_WSTR>(const_cast<wchar_t*>(L"ncalrpc")),
                               RPC_C_PROTSEQ_MAX_REQS_DEFAULT, reinterpret_cast<RPC_WSTR>(endpoint.data()), nullptr);
  if (status != RPC_S_OK) {
    std::printf("endpoint refused: %ld\n", static_cast<long>(status));
    return 1;
  }
  status = ::RpcServerRegisterIf2(NvdaController_v1_0_s_ifspec, nullptr, nullptr, RPC_IF_ALLOW_CALLBACKS_WITH_NO_AUTH,
                                  RPC_C_LISTEN_MAX_CALLS_DEFAULT, static_cast<unsigned>(-1), nullptr);
  if (status != RPC_S_OK) return 2;
  status = ::RpcServerListen(1, RPC_C_LISTEN_MAX_CALLS_DEFAULT, TRUE);
  if (status != RPC_S_OK) return 3;

  HWND window = nullptr;
  if (window_wanted) {
    window = ta::test_support::show_reader_window(L"wxWindowClassNR", L"NVDA");
    if (window == nullptr) return 5;
  }
  if (!ta::test_support::serve_until_input_ends()) return 6;
  if (window != nullptr) ::DestroyWindow(window);
  // A call that hangs must not hold the exit: the process simply ends.
  ::ExitProcess(0);
}
