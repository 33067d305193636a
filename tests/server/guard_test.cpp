/*
 * Checks the two tests a request must pass: the Host value has to name loopback, and the token has
 * to match exactly.
 */
#include "server/guard.h"

#include <gtest/gtest.h>

namespace qm {

// The port is optional and case is ignored, but IPv6 loopback, other 127 addresses and a second
// port are refused.
TEST(HostCheck, OnlyLoopbackNamesPass) {
  struct Case {
    const char* host;
    bool ok;
  } cases[] = {
      {"127.0.0.1:47821", true}, {"127.0.0.1", true},         {"LOCALHOST:47821", true}, {"localhost", true},
      {"127.0.0.1:1", true},     {"[::1]:47821", false},      {"[::1]", false},          {"127.0.0.2:47821", false},
      {"", false},               {"example.com:47821", false}, {"localhost.evil:80", false},
      {"127.0.0.1:80:80", false},
  };
  for (const auto& c : cases) EXPECT_EQ(hostValueOK(c.host), c.ok) << c.host;
}

TEST(TokenCompare, ExactBytesOnly) {
  std::string t = "0123456789abcdef0123456789abcdef";
  EXPECT_TRUE(sameSecret(t, t));
  EXPECT_FALSE(sameSecret("0123456789ABCDEF0123456789ABCDEF", t));
  EXPECT_FALSE(sameSecret(t + " ", t));
  // One character shorter, so length counts too.
  EXPECT_FALSE(sameSecret(t.substr(1), t));
  EXPECT_FALSE(sameSecret("", ""));  // an absent token never matches
}

}  // namespace qm
