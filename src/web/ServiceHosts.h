// Where a web service lives. Each service's host is a value of the build
// (a CMake cache setting with the real host as default); tests and demos may
// point a service elsewhere with an environment variable holding
// "https://host[:port]".
#pragma once

#include <string>

namespace corvanta {

struct TServiceHost {
  // The variable that may replace the host, e.g. "CORVANTA_AMBER_URL".
  const char* EnvironmentVariable;
  // The host the build names.
  const char* BuildDefault;
};

// "https://host[:port]" without a trailing slash. An environment value that
// is not of that form is ignored (with a warning), so an API key can never
// be sent unencrypted or to a path nobody chose.
std::string ServiceBaseURL(const TServiceHost& host);

}  // namespace corvanta
