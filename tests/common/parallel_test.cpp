#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "common/parallel.h"

namespace qm {
namespace {

using namespace std::chrono_literals;

// Each index runs once, and the call returns only when every one has
// finished, slow ones on the workers included.
TEST(ParallelFor, RunsEveryIndexOnceAndReturnsWhenAllAreDone) {
  struct Case {
    size_t count, threads;
  } cases[] = {{1, 8}, {2, 2}, {7, 8}, {16, 8}, {100, 3}, {1000, 8}, {50, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.count) + " on " + std::to_string(c.threads));
    std::vector<std::atomic<int>> runs(c.count);
    std::atomic<size_t> finished{0};
    parallelFor(c.count, c.threads, [&](size_t i) {
      if (i % 7 == 3) std::this_thread::sleep_for(5ms);
      runs[i].fetch_add(1);
      finished.fetch_add(1);
    });
    EXPECT_EQ(finished.load(), c.count);
    size_t wrong = 0;
    for (auto& r : runs) wrong += r.load() != 1;
    EXPECT_EQ(wrong, 0u);
  }
}

// The work really is shared: with four threads allowed, four indices that
// each wait for another to arrive all get company.
TEST(ParallelFor, SpreadsTheWorkOverThreads) {
  std::atomic<int> arrived{0};
  std::mutex mu;
  std::set<std::thread::id> ids;
  parallelFor(4, 4, [&](size_t) {
    arrived.fetch_add(1);
    auto end = std::chrono::steady_clock::now() + 5s;
    while (arrived.load() < 4 && std::chrono::steady_clock::now() < end) std::this_thread::yield();
    std::lock_guard l(mu);
    ids.insert(std::this_thread::get_id());
  });
  EXPECT_EQ(arrived.load(), 4);
  EXPECT_EQ(ids.size(), 4u);
}

// Jobs from several threads at once, and a job started from inside another,
// all finish whole; the ones that find the workers busy run on their own.
TEST(ParallelFor, ConcurrentAndNestedJobsAllFinish) {
  constexpr size_t kCallers = 6, kCount = 200;
  std::vector<std::atomic<int>> runs(kCallers * kCount);
  std::atomic<int> nested{0};
  std::vector<std::thread> callers;
  for (size_t k = 0; k < kCallers; ++k)
    callers.emplace_back([&, k] {
      for (int round = 0; round < 5; ++round)
        parallelFor(kCount, 8, [&](size_t i) {
          if (round == 0) runs[k * kCount + i].fetch_add(1);
          if (i == 0) parallelFor(3, 8, [&](size_t) { nested.fetch_add(1); });
        });
    });
  for (auto& t : callers) t.join();
  size_t wrong = 0;
  for (auto& r : runs) wrong += r.load() != 1;
  EXPECT_EQ(wrong, 0u);
  EXPECT_EQ(nested.load(), static_cast<int>(kCallers * 5 * 3));
}

}  // namespace
}  // namespace qm
