// How children start on Windows: hidden without a console, at the priority
// asked for, in a kill-on-close job when asked, with only their own three
// handles, and a stderr held open by a grandchild never blocks the wait.
#include <windows.h>

#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "common/process.h"
#include "common/win/handle.h"

namespace qm {
namespace {

using namespace std::chrono_literals;

std::string tool() {
  std::string p = QM_CHILDTOOL;
  for (char& c : p)
    if (c == '/') c = '\\';
  return p[0] == '\\' ? "Z:" + p : p;
}

std::string readAll(ChildProcess& p) {
  std::string s;
  char buf[4096];
  for (size_t n; (n = p.read(buf, sizeof buf)) > 0;) s.append(buf, n);
  return s;
}

std::map<std::string, std::string> report(const ProcSpec& base, std::vector<std::string> handles = {}) {
  ProcSpec spec = base;
  spec.exe = tool();
  spec.args = {"report"};
  spec.args.insert(spec.args.end(), handles.begin(), handles.end());
  spec.out = ProcStream::pipe;
  auto p = startProcess(spec);
  EXPECT_TRUE(p.has_value());
  if (!p) return {};
  std::map<std::string, std::string> r;
  std::istringstream in(readAll(**p));
  for (std::string line; std::getline(in, line);)
    if (auto eq = line.find('='); eq != std::string::npos) r[line.substr(0, eq)] = line.substr(eq + 1);
  EXPECT_EQ((*p)->wait(10s), 0);
  return r;
}

TEST(ProcessWinTest, HiddenWithoutConsoleAtThePriorityAskedFor) {
  ProcSpec spec;
  spec.priority = ProcPriority::belowNormal;
  auto r = report(spec);
  EXPECT_EQ(r["priority"], std::to_string(BELOW_NORMAL_PRIORITY_CLASS));
  EXPECT_EQ(r["console"], "0");
  EXPECT_EQ(r["job"], "0");
  // stdin and stderr on the null device (a character device), stdout a pipe.
  EXPECT_EQ(r["types"], std::to_string(FILE_TYPE_CHAR) + "," + std::to_string(FILE_TYPE_PIPE) + "," +
                            std::to_string(FILE_TYPE_CHAR));

  spec.priority = ProcPriority::idle;
  spec.killOnClose = true;
  spec.in = ProcStream::pipe;
  spec.err = ProcStream::collect;
  r = report(spec);
  EXPECT_EQ(r["priority"], std::to_string(IDLE_PRIORITY_CLASS));
  EXPECT_EQ(r["job"], "1");
  std::string pipe = std::to_string(FILE_TYPE_PIPE);
  EXPECT_EQ(r["types"], pipe + "," + pipe + "," + pipe);

  // The check above can see a console: the same child given one of its own
  // reports it.
  std::string exe = tool();
  std::wstring cmd = L"\"" + std::wstring(exe.begin(), exe.end()) + L"\" report";
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE rd = nullptr, wr = nullptr;
  ASSERT_TRUE(CreatePipe(&rd, &wr, &sa, 0));
  AutoHandle rdOwn(rd), wrOwn(wr);
  SetHandleInformation(rd, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  si.wShowWindow = SW_HIDE;
  si.hStdOutput = wr;
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, CREATE_NEW_CONSOLE, nullptr, nullptr, &si, &pi));
  AutoHandle proc(pi.hProcess), thread(pi.hThread);
  wrOwn.reset();
  std::string text;
  char buf[512];
  for (DWORD n; ReadFile(rd, buf, sizeof buf, &n, nullptr) && n > 0;) text.append(buf, n);
  WaitForSingleObject(proc.get(), 10000);
  EXPECT_NE(text.find("console=1"), std::string::npos) << text;
}

bool underWine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

TEST(ProcessWinTest, OurOtherInheritableHandlesStayWithUs) {
  // Wine 8 ignores the handle list and passes every inheritable handle.
  if (underWine()) GTEST_SKIP() << "the handle list is honoured by Windows only";
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  AutoHandle ev(CreateEventW(&sa, TRUE, FALSE, nullptr));
  ASSERT_TRUE(ev);
  char hex[32];
  snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(reinterpret_cast<ULONG_PTR>(ev.get())));
  auto r = report(ProcSpec{}, {hex});
  EXPECT_EQ(r[std::string("handle ") + hex], "0") << "an inheritable event of ours reached the child";
}

// A child started while another runs holds none of the first one's pipes:
// closing the first one's input ends it. (Under Wine a pipe reaches its end
// even while an inherited copy lives; on Windows a copy would hold it open.)
TEST(ProcessWinTest, AChildStartedLaterHoldsNoneOfAnEarlierOnesPipes) {
  ProcSpec echo;
  echo.exe = tool();
  echo.args = {"echo"};
  echo.in = ProcStream::pipe;
  echo.out = ProcStream::pipe;
  echo.err = ProcStream::collect;
  auto first = startProcess(echo);
  ASSERT_TRUE(first.has_value());
  ProcSpec hang;
  hang.exe = tool();
  hang.args = {"hang"};
  hang.in = ProcStream::pipe;
  hang.out = ProcStream::pipe;
  hang.killOnClose = true;
  auto later = startProcess(hang);
  ASSERT_TRUE(later.has_value());
  EXPECT_TRUE((*first)->write("line\n"));
  (*first)->closeInput();
  EXPECT_EQ((*first)->wait(10s), 0) << "the later child holds the first one's input open";
  EXPECT_EQ((*later)->wait(0ms), std::nullopt);
  (*later)->kill();
  EXPECT_EQ(readAll(**first), "line\n");
}

TEST(ProcessWinTest, TheLastOwnerGoingEndsAKillOnCloseChild) {
  ProcSpec spec;
  spec.exe = tool();
  spec.args = {"hang"};
  spec.killOnClose = true;
  auto p = startProcess(spec);
  ASSERT_TRUE(p.has_value());
  AutoHandle watch(OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>((*p)->pid())));
  ASSERT_TRUE(watch);
  EXPECT_EQ(WaitForSingleObject(watch.get(), 100), static_cast<DWORD>(WAIT_TIMEOUT));
  p->reset();
  EXPECT_EQ(WaitForSingleObject(watch.get(), 10000), WAIT_OBJECT_0);
}

TEST(ProcessWinTest, AGrandchildHoldingStderrDoesNotHoldTheWait) {
  ProcSpec spec;
  spec.exe = tool();
  spec.args = {"grandchild"};
  spec.out = ProcStream::pipe;
  spec.err = ProcStream::collect;
  auto p = startProcess(spec);
  ASSERT_TRUE(p.has_value());
  std::string line;
  char c;
  while ((*p)->read(&c, 1) == 1 && c != '\n') line.push_back(c);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ((*p)->wait(10s), 5);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
  EXPECT_EQ((*p)->collected(), "x");
  // Asking again costs nothing: the grace for the stream is given once.
  t0 = std::chrono::steady_clock::now();
  EXPECT_EQ((*p)->wait(0ms), 5);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 250ms);
  AutoHandle grand(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, static_cast<DWORD>(std::stoul(line))));
  ASSERT_TRUE(grand);
  TerminateProcess(grand.get(), 0);
  WaitForSingleObject(grand.get(), 5000);
}

}  // namespace
}  // namespace qm
