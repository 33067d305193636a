#include "common/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace qm {
namespace {

// Many threads that end at once, started from several threads at a time and
// detached at every moment of their short lives: each must run exactly once
// with its own argument. Started with std::thread(...).detach() instead,
// the Windows build lost a thread or crashed on a null start argument in
// about one run in five of this size under Wine.
TEST(StartDetached, ThreadsThatEndAtOnceEachRunOnceWithTheirOwnArgument) {
  constexpr int kCreators = 4, kEach = 3000, kAll = kCreators * kEach;
  struct Book {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<int> runs = std::vector<int>(kAll, 0);
    int done = 0;
  };
  auto book = std::make_shared<Book>();
  std::vector<std::thread> creators;
  for (int c = 0; c < kCreators; ++c)
    creators.emplace_back([book, c] {
      for (int i = 0; i < kEach; ++i) {
        int id = c * kEach + i;
        startDetached([book, id] {
          std::lock_guard l(book->mu);
          ++book->runs[id];
          if (++book->done == kAll) book->cv.notify_all();
        });
        // Let some of them end before their creator goes on.
        if ((i + c) % 3 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  for (auto& t : creators) t.join();

  std::unique_lock l(book->mu);
  book->cv.wait_for(l, std::chrono::seconds(60), [&] { return book->done == kAll; });
  EXPECT_EQ(book->done, kAll);
  int wrong = 0;
  for (int r : book->runs) wrong += r != 1;
  EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace qm
