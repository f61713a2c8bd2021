#include "main/main_loop.h"

#include <chrono>
#include <string>
#include <utility>
#include <variant>

#include "bridge/default_log.h"
#include "bridge/line_protocol.h"
#include "bridge/log_message.h"
#include "bridge/opener.h"
#include "speech/own_lines.h"

namespace ta {

namespace {
constexpr std::chrono::seconds OUTPUT_CHECK_INTERVAL{3};
// At most this many read pieces (of READ_CHUNK bytes) in one pass: 256 MiB.
constexpr int MOST_PIECES_PER_PASS = 256;
constexpr std::string_view STARTUP_SENTENCE = "Puente de voz de Tarvik Vodura iniciado.";
}  // namespace

MainLoop::MainLoop(Platform& platform, std::filesystem::path log_path, bool braille)
    : platform_(&platform), log_path_(std::move(log_path)), braille_(braille) {}

MainLoop MainLoop::start(const BridgeOptions& options, Platform& platform, OutputProbes probes, ReaderNotices* notices,
                         SpeechBounds bounds) {
  MainLoop bridge(platform, options.log_path ? *options.log_path : default_log_path(platform), options.braille);
  bridge.notices_ = notices;
  // Two bridges on one log would speak every line twice: the second waits its turn. The
  // first one's end, however it ends, frees the lock; this one then starts as usual.
  bridge.log_lock_ = platform.log_lock(bridge.log_path_);
  const LockState first_try = bridge.log_lock_->try_take();
  // What is already in the log was meant for before the bridge ran: never speak it. The
  // size is taken before the first start-up line, since a writer may start writing the
  // moment it sees one, and every line written from then on is spoken. A bridge that
  // waits takes it once the lock is its own: until then the other bridge speaks.
  if (first_try != LockState::busy) start_following(platform, bridge.log_path_, bridge.follower_);
  log_message(platform, "Puente de voz de Tarvik Vodura " + std::string(BRIDGE_VERSION) + ".");
  log_message(platform, "Vigilando: " + display_text(bridge.log_path_));
  if (first_try == LockState::name_taken) log_message(platform, LOCK_NAME_TAKEN_LINE);
  if (first_try == LockState::busy) {
    log_message(platform, WAITING_LINE);
    LockState state;
    do {
      platform.pause_and_reap();
    } while ((state = bridge.log_lock_->try_take()) == LockState::busy);
    // The lock is made of two (the folder's and the file's): the one found taken by
    // something else may be the one the bridge reaches only once the other is free.
    if (state == LockState::name_taken) log_message(platform, LOCK_NAME_TAKEN_LINE);
    start_following(platform, bridge.log_path_, bridge.follower_);
  }
  if (bridge.braille_) log_message(platform, "Salida braille activada (solo con NVDA).");
  bridge.current_output_ = std::make_unique<SpeechThread>(std::move(probes), bridge.braille_, platform, bounds);
  // Waits for the reader's thread, at most a bound for each kind that does not answer.
  for (const std::string& line : bridge.current_output_->select()) log_message(platform, line);
  const auto first_notice = bridge.print_notices();
  log_message(platform, "Lector activo: " + std::string(bridge.current_output_->name()));
  bridge.current_output_->speak(STARTUP_SENTENCE, true);
  // A player who cannot read the console hears why a reader is not used.
  if (first_notice) bridge.current_output_->speak(*first_notice, false);
  bridge.current_output_->hand_over();
  bridge.last_check_ = platform.now();
  return bridge;
}

void MainLoop::check_output() {
  const auto now = platform_->now();
  if (std::chrono::duration_cast<std::chrono::seconds>(now - last_check_) < OUTPUT_CHECK_INTERVAL) return;
  last_check_ = now;
  // A busy reader is not waited for: its answer, and any new selection, come later.
  current_output_->check();
}

void MainLoop::report(const SpeechNews& news) {
  for (const std::string& line : news.lines) log_message(*platform_, line);
  if (!news.replaced) return;
  print_notices();
  if (news.replaced->new_name != news.replaced->old_name) {
    log_message(*platform_, "Cambio de lector: " + news.replaced->old_name + " -> " + news.replaced->new_name);
  }
}

std::optional<std::string> MainLoop::print_notices() {
  if (notices_ == nullptr) return std::nullopt;
  auto lines = notices_->take();
  for (const std::string& line : lines) log_message(*platform_, line);
  if (lines.empty()) return std::nullopt;
  return std::move(lines.front());
}

void MainLoop::run_pass() {
  check_output();
  report(current_output_->advance());
  const OpenHandler open = [this](std::string_view argument) { open_target(argument, *platform_); };
  // A burst is read one piece at a time and handed over as it goes, so what the bridge
  // holds stays small; a writer that never stops cannot keep a pass from ending. While
  // a reader that answers is behind, the rest waits in the log: nothing is dropped.
  for (int piece = 0; piece < MOST_PIECES_PER_PASS; ++piece) {
    if (!current_output_->make_room()) break;
    const auto lines = poll_new_lines(*platform_, log_path_, follower_);
    if (!lines) break;
    for (const std::string_view line : *lines) dispatch_line(line, *current_output_, open);
    current_output_->hand_over();
    if (!lines->more()) break;
  }
  platform_->pause_and_reap();
}

void MainLoop::run() {
  for (;;) run_pass();
}

int bridge_main(std::span<const std::filesystem::path> arguments, Platform& platform, OutputProbes probes,
                ReaderNotices* notices) {
  const auto parsed = parse_arguments(arguments);
  if (std::holds_alternative<UsageRequest>(parsed)) {
    print_usage(platform);
    return 0;
  }
  MainLoop::start(std::get<BridgeOptions>(parsed), platform, std::move(probes), notices).run();
}

}  // namespace ta
