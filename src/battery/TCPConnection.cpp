#include "battery/TCPConnection.h"

#include "common/FormatSettings.h"

namespace corvanta {

TTCPAddress ParseTCPAddress(std::string_view text, int defaultPort) {
  const TTCPAddress whole{std::string(text), defaultPort};
  std::string_view host;
  std::string_view port;
  if (text.starts_with('[')) {
    const size_t close = text.find(']');
    if (close == std::string_view::npos) return whole;
    host = text.substr(1, close - 1);
    const std::string_view rest = text.substr(close + 1);
    if (rest.empty()) return {std::string(host), defaultPort};
    if (!rest.starts_with(':')) return whole;
    port = rest.substr(1);
  } else {
    const size_t colon = text.find(':');
    // No colon, or more than one without brackets (a bare IPv6 address).
    if (colon == std::string_view::npos || text.find(':', colon + 1) != std::string_view::npos) {
      return whole;
    }
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  const bool digitsOnly =
      !port.empty() && port.find_first_not_of("0123456789") == std::string_view::npos;
  const auto number = digitsOnly ? TryStrToInt(port) : std::nullopt;
  if (!number || *number < 1 || *number > 65535) return whole;
  return {std::string(host), *number};
}

std::string TCPAddressProblem(const std::string& text) {
  constexpr const char* prompt =
      "Please enter Address as a host name or IP address with an optional :port from 1 to "
      "65535 (an IPv6 address with a port in brackets)";
  if (text.empty()) return "";
  if (text.find_first_of(" \t") != std::string::npos) return prompt;
  // A default port of 0 shows whether the text's own port was taken.
  const TTCPAddress parsed = ParseTCPAddress(text, 0);
  if (parsed.Host.empty()) return prompt;
  if (parsed.Port != 0) return "";
  if (text.starts_with('[')) {
    // Only "[address]" itself is an address without a port.
    return text.ends_with(']') && text.find(']') == text.size() - 1 ? "" : prompt;
  }
  // No colon is a bare host; more than one, a bare IPv6 address.
  const size_t colon = text.find(':');
  return colon == std::string::npos || text.find(':', colon + 1) != std::string::npos ? "" : prompt;
}

TTCPConnection::TTCPConnection(std::string className) : TConnection(std::move(className)) {}

std::string TTCPConnection::ConnectionDetailsStr() const {
  const bool ipv6 = FAddress.find(':') != std::string::npos;
  return (ipv6 ? "[" + FAddress + "]" : FAddress) + ":" + std::to_string(FPort);
}

void TTCPConnection::LoadSettings(const TSettingsStore& store, const std::string& prefix) {
  FAddress = store.GetString(prefix + "Address", "");
  const int port = store.GetInteger(prefix + "Port", 0);
  if (port > 0) FPort = port;
}

void TTCPConnection::WriteSettings(TSettingsStore& store, const std::string& prefix) const {
  store.SetString(prefix + "Address", FAddress);
  store.SetInteger(prefix + "Port", FPort);
}

int TTCPConnection::SendData(TBytes& bytes) {
  const int sent = TConnection::SendData(bytes);
  // A whole send leaves the bytes as they were, as in blocking mode.
  if (!GetBlockingMode() && sent > 0 && static_cast<size_t>(sent) < bytes.size()) {
    bytes.erase(bytes.begin(), bytes.begin() + sent);
  }
  return sent;
}

}  // namespace corvanta
