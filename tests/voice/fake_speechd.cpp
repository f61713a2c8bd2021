// A stand-in for libspeechd, under its file name: the five functions the bridge calls,
// with the signatures of libspeechd's header. Every call is recorded, with its
// arguments, to the file named by TA_FAKE_SPEECHD_LOG. The file named by
// TA_FAKE_SPEECHD_CONTROL switches it: "gone" (no daemon: no connection can be opened
// and every request on one opened before fails) or "no-text" (the data mode cannot be
// set).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fake_library_recorder.h"

namespace {

constexpr const char* LOG = "TA_FAKE_SPEECHD_LOG";
constexpr const char* CONTROL = "TA_FAKE_SPEECHD_CONTROL";

const fake::LoadRecorder loaded(LOG, "libspeechd.so.2");

struct Connection {
  int requests = 0;
};

bool gone() { return fake::control_says(CONTROL, "gone"); }

}  // namespace

extern "C" {

struct SPDConnection;

__attribute__((visibility("default"))) SPDConnection* spd_open2(const char* client_name, const char* connection_name,
                                                                const char* user_name, int mode, const void* address,
                                                                int autospawn, char** error_result) {
  char details[160];
  std::snprintf(details, sizeof details, "connection=%s user=%s mode=%d address=%s autospawn=%d",
                connection_name != nullptr ? connection_name : "(null)", user_name != nullptr ? user_name : "(null)",
                mode, address != nullptr ? "given" : "default", autospawn);
  fake::record(LOG, "spd_open2", client_name != nullptr ? client_name : "(null)", details);
  if (gone()) {
    // As the real one does, a message the caller must free.
    if (error_result != nullptr) *error_result = strdup("Error: Can't connect to unix socket");
    return nullptr;
  }
  return reinterpret_cast<SPDConnection*>(new Connection);
}

__attribute__((visibility("default"))) int spd_set_data_mode(SPDConnection*, int mode) {
  char value[16];
  std::snprintf(value, sizeof value, "%d", mode);
  fake::record(LOG, "spd_set_data_mode", value);
  return fake::control_says(CONTROL, "no-text") || gone() ? -1 : 0;
}

__attribute__((visibility("default"))) int spd_say(SPDConnection* connection, int priority, const char* text) {
  char value[16];
  std::snprintf(value, sizeof value, "%d", priority);
  fake::record(LOG, "spd_say", value, text);
  if (gone()) return -1;
  return ++reinterpret_cast<Connection*>(connection)->requests;
}

__attribute__((visibility("default"))) int spd_cancel(SPDConnection*) {
  fake::record(LOG, "spd_cancel");
  return gone() ? -1 : 0;
}

__attribute__((visibility("default"))) void spd_close(SPDConnection* connection) {
  fake::record(LOG, "spd_close");
  delete reinterpret_cast<Connection*>(connection);
}

}  // extern "C"
