/*
 * Picks the base URL of a web service: the environment's value when it is set and well formed,
 * otherwise the build's default, which is returned unchecked.
 */
#include "web/ServiceHosts.h"

#include <cstdlib>

#include "runtime/Logging.h"

namespace corvanta {

namespace {

// "https://" followed by a host (letters, digits, '-', '.', or an IPv6
// address in brackets) and an optional ":port".
bool IsHttpsBaseURL(const std::string& url) {
  const std::string scheme = "https://";
  if (url.rfind(scheme, 0) != 0 || url.size() == scheme.size()) return false;
  // Colons inside brackets belong to the address; outside them a colon must be the last one, so
  // "[::1]:8080" passes and "a:1:2" does not. A '/' or '@' is refused anywhere after the scheme.
  bool inBrackets = false;
  for (size_t i = scheme.size(); i < url.size(); ++i) {
    const char c = url[i];
    const bool hostChar = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') || c == '-' || c == '.';
    if (c == '[')
      inBrackets = true;
    else if (c == ']')
      inBrackets = false;
    else if (!hostChar && c != ':')
      return false;
    else if (c == ':' && !inBrackets && url.find(':', i + 1) != std::string::npos)
      return false;
  }
  return !inBrackets;
}

}  // namespace

std::string ServiceBaseURL(const TServiceHost& host) {
  const char* configured = std::getenv(host.EnvironmentVariable);
  // Unset and empty count the same and give no warning.
  if (!configured || !*configured) return host.BuildDefault;
  std::string url = configured;
  while (!url.empty() && url.back() == '/') url.pop_back();
  if (IsHttpsBaseURL(url)) return url;
  LogWarning(std::string(host.EnvironmentVariable) +
             " is not of the form https://host[:port]; using " + host.BuildDefault);
  return host.BuildDefault;
}

}  // namespace corvanta
