#include "speech/ssip_connection.h"

#include <algorithm>
#include <charconv>
#include <utility>

namespace ta {

namespace {

RequestFailure as_request_failure(SocketFailure failure) {
  return failure == SocketFailure::timed_out ? RequestFailure::timed_out : RequestFailure::lost;
}

// Events are the codes 700 to 705; every other 7xx is no code of the daemon's.
bool is_event(int code) { return code >= 700 && code <= 799; }

}  // namespace

std::expected<void, RequestFailure> SsipConnection::request(std::string_view bytes, MonotonicClock::time_point deadline,
                                                            Expected expected) {
  if (unusable_) return std::unexpected(RequestFailure::lost);
  if (owed_) {
    // A late reply to a text is taken (its message's number with it); one that never
    // comes leaves the daemon's side in doubt, so nothing more is sent here. The time
    // spent on it is not this request's: its own bound starts once the owed reply is in.
    const auto waited_from = MonotonicClock::now();
    auto owed = read_reply(owed_until_);
    if (!owed) {
      unusable_ = true;
      return std::unexpected(RequestFailure::lost);
    }
    if (owed->code == static_cast<int>(Expected::message_queued)) keep_news(owed->code, owed->first);
    owed_ = false;
    deadline += MonotonicClock::now() - waited_from;
  }
  const auto start = MonotonicClock::now();
  if (auto sent = socket_.send_all(bytes, deadline); !sent) {
    unusable_ = true;
    return std::unexpected(sent.error() == SocketFailure::timed_out ? RequestFailure::send_timed_out
                                                                    : RequestFailure::lost);
  }
  auto reply = read_reply(deadline);
  if (!reply) {
    if (reply.error() == RequestFailure::timed_out && expected == Expected::message_queued) {
      // The daemon may still be taking a long text in: it gets its bound once more.
      owed_ = true;
      owed_until_ = deadline + (deadline - start);
    } else {
      unusable_ = true;
    }
    return std::unexpected(reply.error());
  }
  if (reply->code / 100 != 2) return std::unexpected(RequestFailure::refused);
  if (expected != Expected::success && reply->code != static_cast<int>(expected)) {
    unusable_ = true;
    return std::unexpected(RequestFailure::out_of_step);
  }
  if (reply->code == static_cast<int>(Expected::message_queued)) keep_news(reply->code, reply->first);
  return {};
}

std::expected<SsipConnection::Reply, RequestFailure> SsipConnection::read_reply(MonotonicClock::time_point deadline) {
  for (;;) {
    while (auto line = take_line()) {
      int code = 0;
      const auto [rest, error] =
          std::from_chars(line->data(), line->data() + std::min<std::size_t>(3, line->size()), code);
      if (line->size() < 4 || error != std::errc{} || rest != line->data() + 3 || code < 100 ||
          ((*line)[3] != ' ' && (*line)[3] != '-')) {
        return std::unexpected(RequestFailure::lost);
      }
      if (!partial_) partial_ = Reply{.code = code, .first = line->substr(4)};
      // Every line of a reply carries the same code.
      if (partial_->code != code) return std::unexpected(RequestFailure::lost);
      if ((*line)[3] == '-') continue;
      Reply whole = std::move(*partial_);
      partial_.reset();
      if (!is_event(whole.code)) return whole;
      keep_news(whole.code, whole.first);
    }
    if (received_.size() > SSIP_MAX_LINE_BYTES) return std::unexpected(RequestFailure::lost);
    char buffer[512];
    auto got = socket_.receive_some(buffer, deadline);
    if (!got) return std::unexpected(as_request_failure(got.error()));
    received_.append(buffer, *got);
  }
}

std::optional<std::string> SsipConnection::take_line() {
  const std::size_t end = received_.find('\n');
  if (end == std::string::npos) return std::nullopt;
  std::string line = received_.substr(0, end);
  if (line.ends_with('\r')) line.pop_back();
  received_.erase(0, end + 1);
  return line;
}

void SsipConnection::keep_news(int code, const std::string& first) {
  std::uint64_t number = 0;
  const auto [rest, error] = std::from_chars(first.data(), first.data() + first.size(), number);
  if (error != std::errc{} || rest != first.data() + first.size()) return;
  if (code == static_cast<int>(Expected::message_queued)) {
    if (news_.queued.size() >= SSIP_MAX_NEWS) news_.queued.erase(news_.queued.begin());
    news_.queued.push_back(number);
  } else {
    if (news_.events.size() >= SSIP_MAX_NEWS) news_.events.erase(news_.events.begin());
    news_.events.push_back({.code = code, .message = number});
  }
}

std::string ssip_message_data(std::string_view text) {
  text = text.substr(0, text.find('\0'));
  std::string data;
  data.reserve(text.size() + 8);
  bool line_start = true;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      data += "\r\n";
      line_start = true;
      continue;
    }
    if (line_start && c == '.') data.push_back('.');
    data.push_back(c);
    line_start = false;
  }
  if (!line_start) data += "\r\n";
  data += ".\r\n";
  return data;
}

}  // namespace ta
