#include "speech/ssip_connection.h"

#include <algorithm>
#include <charconv>

namespace ta {

namespace {

// A reply longer than this is no reply of the daemon's.
constexpr std::size_t MAX_REPLY_BYTES = 4096;

RequestFailure as_request_failure(SocketFailure failure) {
  return failure == SocketFailure::timed_out ? RequestFailure::timed_out : RequestFailure::lost;
}

}  // namespace

std::expected<void, RequestFailure> SsipConnection::request(std::string_view bytes, MonotonicClock::time_point deadline,
                                                            Expected expected) {
  if (auto sent = socket_.send_all(bytes, deadline); !sent) {
    return std::unexpected(sent.error() == SocketFailure::timed_out ? RequestFailure::send_timed_out
                                                                    : RequestFailure::lost);
  }
  ++owed_;
  for (;;) {
    if (auto code = take_reply()) {
      if (*code < 0) return std::unexpected(RequestFailure::lost);
      if (--owed_ > 0) continue;
      if (*code / 100 != 2) return std::unexpected(RequestFailure::refused);
      if (expected != Expected::success && *code != static_cast<int>(expected)) {
        return std::unexpected(RequestFailure::out_of_step);
      }
      return {};
    }
    if (received_.size() > MAX_REPLY_BYTES) return std::unexpected(RequestFailure::lost);
    char buffer[512];
    auto got = socket_.receive_some(buffer, deadline);
    if (!got) return std::unexpected(as_request_failure(got.error()));
    received_.append(buffer, *got);
  }
}

std::optional<int> SsipConnection::take_reply() {
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = received_.find('\n', start);
    if (end == std::string::npos) return std::nullopt;
    std::string_view line(received_.data() + start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    int code = 0;
    const auto [rest, error] = std::from_chars(line.data(), line.data() + std::min<std::size_t>(3, line.size()), code);
    if (line.size() < 4 || error != std::errc{} || rest != line.data() + 3 || (line[3] != ' ' && line[3] != '-')) {
      return -1;
    }
    start = end + 1;
    if (line[3] == ' ') {
      received_.erase(0, start);
      return code;
    }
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
