#include "speech/speech_dispatcher_settings.h"

#include <charconv>

#include "platform/environment_posix.h"

namespace ta {

namespace {

std::optional<std::array<std::uint8_t, 4>> parse_ipv4(std::string_view host) {
  if (host == "localhost") return std::array<std::uint8_t, 4>{127, 0, 0, 1};
  std::array<std::uint8_t, 4> address{};
  for (std::size_t i = 0; i < address.size(); ++i) {
    const std::size_t dot = i + 1 < address.size() ? host.find('.') : host.size();
    if (dot == std::string_view::npos || dot == 0 || dot > 3) return std::nullopt;
    unsigned value = 256;
    const auto [rest, error] = std::from_chars(host.data(), host.data() + dot, value);
    if (error != std::errc{} || rest != host.data() + dot || value > 255) return std::nullopt;
    address[i] = static_cast<std::uint8_t>(value);
    host.remove_prefix(i + 1 < address.size() ? dot + 1 : dot);
  }
  return address;
}

}  // namespace

std::optional<SpeechDispatcherAddress> parse_speech_dispatcher_address(
    std::optional<std::string_view> value, const std::optional<std::string>& default_socket) {
  auto local = [](std::string path) -> std::optional<SpeechDispatcherAddress> {
    if (path.empty()) return std::nullopt;
    return SpeechDispatcherAddress{.kind = SpeechDispatcherAddress::Kind::local_socket, .socket_path = std::move(path)};
  };
  if (!value || *value == "unix_socket") {
    if (!default_socket) return std::nullopt;
    return local(*default_socket);
  }
  if (value->starts_with("unix_socket:")) return local(std::string(value->substr(12)));
  SpeechDispatcherAddress address{.kind = SpeechDispatcherAddress::Kind::ipv4,
                                  .socket_path = {},
                                  .ipv4 = {127, 0, 0, 1},
                                  .port = SPEECH_DISPATCHER_DEFAULT_PORT};
  if (*value == "inet_socket") return address;
  if (!value->starts_with("inet_socket:")) return std::nullopt;
  std::string_view rest = value->substr(12);
  const std::size_t colon = rest.find(':');
  const auto ipv4 = parse_ipv4(rest.substr(0, colon));
  if (!ipv4) return std::nullopt;
  address.ipv4 = *ipv4;
  if (colon != std::string_view::npos) {
    const std::string_view port = rest.substr(colon + 1);
    unsigned number = 0;
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
    if (port.empty() || error != std::errc{} || end != port.data() + port.size() || number == 0 || number > 65535) {
      return std::nullopt;
    }
    address.port = static_cast<std::uint16_t>(number);
  }
  return address;
}
std::optional<std::string> default_speech_dispatcher_socket(std::optional<std::string_view> runtime_dir,
                                                            std::optional<std::string_view> cache_home,
                                                            std::optional<std::string_view> home) {
  std::string folder;
  if (runtime_dir && !runtime_dir->empty()) {
    folder = *runtime_dir;
  } else if (cache_home && !cache_home->empty()) {
    folder = *cache_home;
  } else if (home && !home->empty()) {
    folder = std::string(*home) + "/.cache";
  } else {
    return std::nullopt;
  }
  return folder + "/speech-dispatcher/speechd.sock";
}

SpeechDispatcherSettings speech_dispatcher_settings_from_environment() {
  SpeechDispatcherSettings settings;
  const auto address = environment_value("SPEECHD_ADDRESS");
  settings.address = parse_speech_dispatcher_address(
      address ? std::optional<std::string_view>(*address) : std::nullopt,
      default_speech_dispatcher_socket(environment_value("XDG_RUNTIME_DIR"), environment_value("XDG_CACHE_HOME"),
                                       environment_value("HOME")));
  if (auto command = environment_value("SPEECHD_CMD")) settings.spawn_command = std::move(*command);
  auto user = environment_value("USER");
  if (!user) user = environment_value("LOGNAME");
  settings.client_name = user.value_or("user") + ":ta-bridge:main";
  return settings;
}

}  // namespace ta
