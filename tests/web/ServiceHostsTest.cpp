/*
 * Checks how ServiceBaseURL picks between a host's built-in address and an override from the
 * environment variable named in the same TServiceHost. Each value is set only for one loop pass,
 * by a scoped object.
 */
#include "web/ServiceHosts.h"

#include <gtest/gtest.h>

#include "TestSupport.h"

namespace corvanta {
namespace {

constexpr TServiceHost ExampleHost{"CORVANTA_EXAMPLE_URL", "https://api.example.com"};

TEST(ServiceHostsTest, WithoutTheVariableTheBuildsHostIsUsed) {
  // No value and an empty value must both give the built-in host.
  for (const auto& value : {std::optional<std::string>(), std::optional<std::string>("")}) {
    test::TScopedEnvironmentVariable example("CORVANTA_EXAMPLE_URL", value);
    EXPECT_EQ(ServiceBaseURL(ExampleHost), "https://api.example.com");
  }
}

TEST(ServiceHostsTest, EnvironmentReplacesAHostOnlyWithAnHttpsBase) {
  // An accepted override loses its trailing slash. Plain http, a query, a second port, a missing
  // host or a space makes the whole override ignored.
  const std::pair<const char*, const char*> cases[] = {
      {"https://127.0.0.1:8443", "https://127.0.0.1:8443"},
      {"https://127.0.0.1:8443/", "https://127.0.0.1:8443"},
      {"https://localhost", "https://localhost"},
      {"https://[::1]:9000", "https://[::1]:9000"},
      {"http://127.0.0.1:8080", "https://api.example.com"},
      {"https://evil.example/steal?x=", "https://api.example.com"},
      {"https://a:1:2", "https://api.example.com"},
      {"https://", "https://api.example.com"},
      {"https://host name", "https://api.example.com"},
  };
  for (const auto& [configured, expected] : cases) {
    test::TScopedEnvironmentVariable example("CORVANTA_EXAMPLE_URL", configured);
    EXPECT_EQ(ServiceBaseURL(ExampleHost), expected) << configured;
  }
}

}  // namespace
}  // namespace corvanta
