// Notebook data files against other programs that hold them open: a file
// that cannot be read answers 500 and is never sent raw, and a write waits
// briefly for a holder that keeps others from replacing the file.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "common/fs.h"
#include "common/utf.h"
#include "common/win/handle.h"
#include "tests/server/notebookfixture.h"

namespace qm {
namespace {

using Clock = std::chrono::steady_clock;

// Another program's handle on a file, with the sharing it grants others.
AutoHandle holdOpen(const std::string& path, DWORD share) {
  return AutoHandle(CreateFileW(wide(path).c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                nullptr));
}

class HeldDataFiles : public test::NotebookServer {};

TEST_F(HeldDataFiles, UnreadableDataFileAnswers500AndNeverTheRawFile) {
  struct Case {
    std::string rel, content;
  } cases[] = {
      {"data/notas.js", "window.MF_NOTAS = {\"segredo\":1};"},
      {"data/Sub/Velho.JS", "window.MF_VELHO = 1;; alert('cru')"},  // a bad file would be covered
  };
  httplib::Headers h{{"Cookie", cookie()}};
  for (const auto& c : cases) {
    put(c.rel, c.content);
    std::string path = test::nbPath(root, c.rel);
    {
      AutoHandle held = holdOpen(path, 0);  // no sharing at all
      ASSERT_TRUE(held) << c.rel;
      auto r = get("/" + c.rel, h);
      ASSERT_TRUE(r) << c.rel;
      EXPECT_EQ(r->status, 500) << c.rel;
      EXPECT_EQ(r->body, win32ErrorText(ERROR_SHARING_VIOLATION) + "\n") << c.rel;
      EXPECT_EQ(r->get_header_value("Content-Type"), "text/plain; charset=utf-8") << c.rel;
      EXPECT_EQ(r->body.find("MF_"), std::string::npos) << c.rel;
    }
    auto r = get("/" + c.rel, h);  // readable again once let go
    EXPECT_EQ(r->status, 200) << c.rel;
    EXPECT_EQ(r->get_header_value("Content-Type"), "text/javascript; charset=utf-8") << c.rel;
  }
}

TEST_F(HeldDataFiles, WriteWaitsForABriefHolderAndGivesUpOnALongOne) {
  put("data/notas.js", "window.MF_NOTAS = 1;");
  std::string path = test::nbPath(root, "data/notas.js");

  // Held without delete sharing for 200 ms: the replace is retried and lands.
  AutoHandle held = holdOpen(path, FILE_SHARE_READ | FILE_SHARE_WRITE);
  ASSERT_TRUE(held);
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    held.reset();
  });
  auto t0 = Clock::now();
  auto r = write("data/notas.js", "window.MF_NOTAS = 2;");
  auto took = Clock::now() - t0;
  release.join();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(file("data/notas.js"), "window.MF_NOTAS = 2;");
  EXPECT_GE(took, std::chrono::milliseconds(150));  // it did wait for the holder
  EXPECT_FALSE(fs::exists(path + ".tmp-ov"));

  // Held for longer than the retries last (about half a second): an error,
  // and the file keeps its content.
  AutoHandle longHolder = holdOpen(path, FILE_SHARE_READ | FILE_SHARE_WRITE);
  ASSERT_TRUE(longHolder);
  t0 = Clock::now();
  r = write("data/notas.js", "window.MF_NOTAS = 3;");
  took = Clock::now() - t0;
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 500);
  EXPECT_GE(took, std::chrono::milliseconds(400));
  EXPECT_LT(took, std::chrono::seconds(5));
  longHolder.reset();
  EXPECT_EQ(file("data/notas.js"), "window.MF_NOTAS = 2;");
}

}  // namespace
}  // namespace qm
