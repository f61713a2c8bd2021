// The texts of the console lines that are the bridge's own, as against the fixed lines
// of the start-up, the output check and the opener, which the writer's side may match
// byte for byte and which stay as they are. Each of these says what went wrong and what
// the player can do, and fits an 80-column console behind "[ta-bridge] " with the widest
// value of each of its slots, so that a screen reader's line review reads it whole.
// Slots: {file} a library name the bridge loads, {bits} and {bridge_bits} 32 or 64,
// {code} the loader's error number in decimal, {reader} an output's name, {library} what
// a probe loads as the console calls it, {count} a number of lines, {limit} a number of
// descriptors below 7.
#pragma once

#include <array>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace ta {

// A reader's library beside the bridge built for the other width.
inline constexpr std::string_view OTHER_WIDTH_LINE = "{file} es de {bits} bits; ponga la de {bridge_bits} bits.";
// A reader's library that loads but lacks a function the bridge needs.
inline constexpr std::string_view MISSING_FUNCTION_LINE = "{file} está incompleta; ponga otra más nueva.";
// A reader's library the loader refused for another reason, with the loader's number.
inline constexpr std::string_view LOAD_ERROR_LINE = "{file} no carga (error {code}); ponga otra.";
// The same without a number (the POSIX loader gives a message only).
inline constexpr std::string_view LOAD_FAILURE_LINE = "{file} no carga; ponga otra.";
// NVDA runs, and none of its controller libraries is beside the bridge.
inline constexpr std::string_view NVDA_WITHOUT_LIBRARY_LINE =
    "NVDA está activo: ponga nvdaControllerClient.dll junto al puente.";
// JAWS runs (its main window exists), and its automation object cannot be created: a
// JAWS too old to have it, or an install that is broken.
inline constexpr std::string_view JAWS_WITHOUT_OBJECT_LINE =
    "JAWS está activo, pero no se deja usar: actualice o repare JAWS.";
// Another bridge follows the log: this one waits for it to end.
inline constexpr std::string_view WAITING_LINE = "Ya hay otro puente siguiendo este log; esperando a que termine.";
// Something else in the system holds the name of one of the log's locks: the
// bridge goes on without it, so a second bridge on the log may speak every line too.
inline constexpr std::string_view LOCK_NAME_TAKEN_LINE =
    "Log sin bloqueo: si oye todo dos veces, cierre el otro puente.";

// A call into the reader has run for seconds: the bridge goes on and keeps the reader.
inline constexpr std::string_view READER_SILENT_LINE = "{reader} no responde; reinícielo si sigue callado.";
// The reader answers again; with lines dropped meanwhile, how many.
inline constexpr std::string_view READER_BACK_LINE = "{reader} responde de nuevo.";
inline constexpr std::string_view READER_BACK_DROPPED_LINE = "{reader} responde; {count} líneas perdidas.";
// A probe has not returned within its bound: the next kind is tried.
inline constexpr std::string_view PROBE_SILENT_LINE = "{library} no responde; se prueba el siguiente lector.";

// Linux: the Speech Dispatcher daemon takes lines and says none (its speech module
// died). Closing it lets the bridge start one that speaks.
inline constexpr std::string_view VOICELESS_DAEMON_LINE =
    "Speech Dispatcher sin voz; ciérrelo: killall speech-dispatcher";
// The same, of a daemon the bridge started itself: it is stopped and started again.
inline constexpr std::string_view VOICELESS_OWN_DAEMON_LINE =
    "Speech Dispatcher se quedó sin voz: el puente lo arranca de nuevo.";
// Linux: the limit on open descriptors is below what the bridge needs with the voice.
inline constexpr std::string_view FEW_DESCRIPTORS_LINE =
    "Solo {limit} descriptores de archivo: suba el límite (ulimit -n 1024).";

// Every text above, for the test that measures them.
inline constexpr std::array OWN_LINES = {
    OTHER_WIDTH_LINE,          MISSING_FUNCTION_LINE, LOAD_ERROR_LINE,          LOAD_FAILURE_LINE,
    NVDA_WITHOUT_LIBRARY_LINE, LOCK_NAME_TAKEN_LINE,  READER_SILENT_LINE,       READER_BACK_DROPPED_LINE,
    READER_BACK_LINE,          PROBE_SILENT_LINE,     VOICELESS_DAEMON_LINE,    VOICELESS_OWN_DAEMON_LINE,
    FEW_DESCRIPTORS_LINE,      WAITING_LINE,          JAWS_WITHOUT_OBJECT_LINE,
};

// `text` with each slot named in `values` replaced by its value, every time it occurs.
[[nodiscard]] inline std::string fill_line(
    std::string_view text, std::initializer_list<std::pair<std::string_view, std::string_view>> values) {
  std::string line(text);
  for (const auto& [slot, value] : values) {
    for (std::size_t at = line.find(slot); at != std::string::npos; at = line.find(slot, at + value.size())) {
      line.replace(at, slot.size(), value);
    }
  }
  return line;
}

}  // namespace ta
