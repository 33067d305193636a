// The start's background tasks on real threads: each task runs, also one
// started while the thread of a task that has just ended is still on its way
// out, and what a task throws is logged.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/log.h"
#include "host/win/tasks.h"

namespace {

// A thread's exit runs the image's TLS callbacks, this one before the thread
// library's, all under the loader lock, which a new thread needs before it
// can run anything. While armed, it holds the exit of the first task's thread
// until the second task has been started: the second thread then waits for
// the first one's exit to pass the thread library, the interleaving that load
// brings about now and then, made certain.
std::atomic<bool> armed{false};
std::atomic<DWORD> firstTid{0};
std::atomic<bool> secondRan{false};
HANDLE secondStarted = CreateEventW(nullptr, TRUE, FALSE, nullptr);

void NTAPI holdFirstExit(PVOID, DWORD reason, PVOID) {
  if (armed && reason == DLL_THREAD_DETACH && GetCurrentThreadId() == firstTid)
    WaitForSingleObject(secondStarted, 10000);
}

void firstTask() { firstTid = GetCurrentThreadId(); }
void secondTask() { secondRan = true; }

template <class F>
bool waitFor(F done, DWORD ms) {
  for (ULONGLONG end = GetTickCount64() + ms; !done();) {
    if (GetTickCount64() > end) return false;
    Sleep(1);
  }
  return true;
}

}  // namespace

extern "C" __attribute__((section(".CRT$XLB"), used)) const PIMAGE_TLS_CALLBACK qmHoldFirstExit = holdFirstExit;

namespace qm {
namespace {

// Started with std::thread(...).detach(), the second task was lost in every
// run here, at rounds from the first to the 133rd: the loss also needs the
// first task to end before its thread is detached, which no hook can force.
TEST(Tasks, ATaskStartedWhileTheLastOneExitsStillRuns) {
  for (int round = 0; round < 400; ++round) {
    ResetEvent(secondStarted);
    firstTid = 0;
    secondRan = false;
    armed = true;
    startTask(firstTask, "primeira:");
    // A lost thread never runs: the generous limit only tells it from a slow
    // start on a busy machine.
    ASSERT_TRUE(waitFor([] { return firstTid != 0; }, 60000)) << "round " << round;
    startTask(secondTask, "segunda:");
    SetEvent(secondStarted);
    bool ran = waitFor([] { return secondRan.load(); }, 60000);
    armed = false;
    ASSERT_TRUE(ran) << "round " << round << ": the second task never ran";
  }
}

std::mutex linesMu;
std::vector<std::string> lines;

TEST(Tasks, WhatATaskThrowsIsLoggedAfterItsName) {
  logSetHook([](const std::string& line) {
    std::lock_guard l(linesMu);
    lines.push_back(line.substr(line.find(' ') + 1));  // without the time of day
  });
  startTask([] { throw std::runtime_error("disco cheio"); }, "atalhos:");
  startTask([] { throw 7; }, "gravador:");
  auto count = [] {
    std::lock_guard l(linesMu);
    return lines.size();
  };
  ASSERT_TRUE(waitFor([&] { return count() >= 2; }, 10000));
  logSetHook(nullptr);
  std::lock_guard l(linesMu);
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{"atalhos: disco cheio\n", "gravador: falha inesperada\n"}));
}

// A task whose failure has a road takes it after its line is logged, and only
// when it failed: the browser's preparation must end in the fallback even
// when it throws, never leave the program waiting for a view.
std::atomic<int> roads{0};
std::atomic<bool> loggedBeforeRoad{false};
std::atomic<HANDLE> taskThread{nullptr};
void road() {
  {
    std::lock_guard l(linesMu);
    loggedBeforeRoad = !lines.empty();
  }
  ++roads;
}
// The task's own thread, so that the test can wait for its end.
void noteThread() {
  HANDLE h = nullptr;
  DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &h, SYNCHRONIZE, FALSE, 0);
  taskThread = h;
}

TEST(Tasks, AFailedTaskTakesItsRoadAfterTheLog) {
  struct Case {
    void (*fn)();
    int roads;
    const char* line;  // "" when nothing is logged
  } cases[] = {
      {[] { noteThread(); throw std::bad_alloc(); }, 1, "loader: std::bad_alloc\n"},
      {[] { noteThread(); throw 7; }, 1, "loader: falha inesperada\n"},
      {[] { noteThread(); }, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    {
      std::lock_guard l(linesMu);
      lines.clear();
    }
    roads = 0;
    loggedBeforeRoad = false;
    taskThread = nullptr;
    logSetHook([](const std::string& line) {
      std::lock_guard l(linesMu);
      lines.push_back(line.substr(line.find(' ') + 1));  // without the time of day
    });
    startTask(c.fn, "loader:", road);
    ASSERT_TRUE(waitFor([] { return taskThread.load() != nullptr; }, 10000));
    EXPECT_EQ(WaitForSingleObject(taskThread.load(), 10000), WAIT_OBJECT_0);  // the road runs before the end
    CloseHandle(taskThread.load());
    logSetHook(nullptr);
    EXPECT_EQ(roads.load(), c.roads);
    if (c.roads) {
      EXPECT_TRUE(loggedBeforeRoad);
    }
    std::lock_guard l(linesMu);
    EXPECT_EQ(lines, *c.line ? std::vector<std::string>{c.line} : std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace qm
