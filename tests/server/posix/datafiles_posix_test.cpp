// A notebook data file that exists but cannot be read answers 500 and is
// never handed to the file server, which would send it raw.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "tests/server/notebookfixture.h"

namespace qm {
namespace {

class UnreadableDataFile : public test::NotebookServer {};

TEST_F(UnreadableDataFile, LinkLoopAnswers500) {
  // A link to itself: present in the folder, impossible to open (and the
  // permission bits would not stop a test run as root).
  std::filesystem::create_symlink("laco.js", test::nbPath(root, "data/laco.js"));
  auto r = get("/data/laco.js", {{"Cookie", cookie()}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 500);
  EXPECT_EQ(r->get_header_value("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(r->body, std::string(std::strerror(ELOOP)) + "\n");
  EXPECT_EQ(get("/data/falta.js", {{"Cookie", cookie()}})->status, 404);  // missing is not unreadable
}

}  // namespace
}  // namespace qm
