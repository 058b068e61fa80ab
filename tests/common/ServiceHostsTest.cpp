/*
 * Checks which base URL each service gets: the built-in host, or the one named by its environment
 * variable if that passes validation. A rejected value falls back to the built-in host without an
 * error.
 */
#include "common/ServiceHosts.h"

#include <gtest/gtest.h>

#include "TestSupport.h"

namespace corvanta {
namespace {

TEST(ServiceHostsTest, BuildDefaultsAreTheRealHosts) {
  // nullopt leaves the variable unset, so a value from the developer's shell cannot replace the
  // default under test.
  test::TScopedEnvironmentVariable amber("CORVANTA_AMBER_URL", std::nullopt);
  test::TScopedEnvironmentVariable localVolts("CORVANTA_LOCALVOLTS_URL", std::nullopt);
  test::TScopedEnvironmentVariable solcast("CORVANTA_SOLCAST_URL", std::nullopt);
  EXPECT_EQ(ServiceBaseURL(TService::Amber), "https://api.amber.com.au");
  EXPECT_EQ(ServiceBaseURL(TService::LocalVolts), "https://api.localvolts.com");
  EXPECT_EQ(ServiceBaseURL(TService::Solcast), "https://api.solcast.com.au");
}

TEST(ServiceHostsTest, EnvironmentReplacesAHostOnlyWithAnHttpsBase) {
  // A port and a bracketed IPv6 address are accepted, and a trailing slash is dropped. Plain http,
  // a query, a second port, no host or a space brings back the default.
  const std::pair<const char*, const char*> cases[] = {
      {"https://127.0.0.1:8443", "https://127.0.0.1:8443"},
      {"https://127.0.0.1:8443/", "https://127.0.0.1:8443"},
      {"https://localhost", "https://localhost"},
      {"https://[::1]:9000", "https://[::1]:9000"},
      {"http://127.0.0.1:8080", "https://api.amber.com.au"},
      {"https://evil.example/steal?x=", "https://api.amber.com.au"},
      {"https://a:1:2", "https://api.amber.com.au"},
      {"https://", "https://api.amber.com.au"},
      {"https://host name", "https://api.amber.com.au"},
  };
  for (const auto& [configured, expected] : cases) {
    test::TScopedEnvironmentVariable amber("CORVANTA_AMBER_URL", configured);
    EXPECT_EQ(ServiceBaseURL(TService::Amber), expected) << configured;
  }
}

}  // namespace
}  // namespace corvanta
