#pragma once
// The test program's side of tests/server/https_rig.py, which runs it beside
// a local HTTPS server with a test authority and tells it in the environment
// where the server, the authority and (with --sign) the signed files are.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>

#include "common/fs.h"
#include "common/httpclient.h"

namespace qm::test {

// A variable the rig sets; "" when unset.
inline std::string rigEnv(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// What the rig serves for /file.bin and the bodies without a length, and the
// loader entry of its packages.
inline std::string payload() {
  std::string p(600 * 1024, '\0');
  for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<char>((i * 7 + 3) % 251);
  return p;
}

// A test against the rig's server at base, whose authority the HTTP client
// trusts for the test (natively through its trust file; under Wine the same
// file goes to Schannel), with a folder of its own, dir, below the
// temporary folder.
class HttpsRigTest : public ::testing::Test {
 protected:
  explicit HttpsRigTest(std::string folder) : folder_(std::move(folder)) {}
  void SetUp() override {
    base = rigEnv("QM_TEST_HTTPS");
    ASSERT_FALSE(base.empty()) << "run through tests/server/https_rig.py";
    setHttpTrustFile(rigEnv("QM_TEST_CA"));
    dir = fs::join(::testing::TempDir(), folder_);
    ASSERT_TRUE(fs::makeDirs(dir));
  }
  void TearDown() override { setHttpTrustFile(""); }

  std::string base, dir;

 private:
  std::string folder_;
};

}  // namespace qm::test
