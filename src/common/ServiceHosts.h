// Where the web services live. The hosts are values of the build (CMake cache
// settings with the real hosts as defaults); tests and demos may point a
// service elsewhere with CORVANTA_AMBER_URL, CORVANTA_LOCALVOLTS_URL or
// CORVANTA_SOLCAST_URL ("https://host[:port]").
#pragma once

#include <string>

namespace corvanta {

enum class TService { Amber, LocalVolts, Solcast };

// "https://host[:port]" without a trailing slash. An environment value that
// is not of that form is ignored (with a warning), so an API key can never
// be sent unencrypted or to a path nobody chose.
std::string ServiceBaseURL(TService service);

}  // namespace corvanta
