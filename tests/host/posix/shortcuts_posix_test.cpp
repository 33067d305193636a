// Shortcut files read back by an independent reader (Debian's lnkinfo), and
// a write that fails half way.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstdio>

#include "common/fs.h"
#include "common/random.h"
#include "host/shortcuts.h"

namespace qm {
namespace {

// Returns what the command prints to standard output, or an empty string if the shell can't be
// started. The exit status is dropped, so callers have to judge by the text.
std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

TEST(LnkInfo, ReadsOurShortcuts) {
  ASSERT_EQ(system("command -v lnkinfo >/dev/null"), 0) << "lnkinfo missing: scripts/setup.d/60-lnkinfo";
  struct Case {
    std::string target, dir, args, desc;
    int icon;
  };
  // The third target has accents. Its one-byte path would show "?" for them, so a full match on
  // "Local path" needs the UTF-16 copy.
  const std::vector<Case> cases = {
      {"C:\\Q\\Quillmark.exe", "C:\\Q", "", "Quillmark - caderno de estudo de poker", 0},
      {"C:\\Q\\Quillmark.exe", "C:\\Q", "--memotab", "memotab - bloco de notas do Quillmark", 1},
      {"C:\\Estudos Ação\\Quillmark.exe", "C:\\Estudos Ação", "--memotab", "", 1},
  };
  std::string dir = fs::join(::testing::TempDir(), "lnk-" + randomHex(6));
  ASSERT_TRUE(fs::makeDirs(dir));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target + " " + c.args);
    std::string path = fs::join(dir, "a.lnk");
    ASSERT_TRUE(fs::writeFile(path, buildLnk(c.target, c.args, c.dir, c.desc, c.icon, c.target)));
    // The single quotes keep the shell from splitting the path, and 2>&1 brings error output into
    // the text searched for "Error" below.
    std::string out = run("lnkinfo '" + path + "' 2>&1");
    EXPECT_NE(out.find("Local path\t\t\t: " + c.target + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Working directory\t\t: " + c.dir + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Icon location\t\t\t: " + c.target + "\n"), std::string::npos) << out;
    // Checked in both directions: an empty string must leave the field out altogether, not write
    // it with length zero.
    EXPECT_EQ(out.find("Description") != std::string::npos, !c.desc.empty()) << out;
    if (!c.desc.empty()) EXPECT_NE(out.find("Description\t\t\t: " + c.desc + "\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("Command line arguments") != std::string::npos, !c.args.empty()) << out;
    if (!c.args.empty()) EXPECT_NE(out.find("Command line arguments\t\t: " + c.args + "\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("Error"), std::string::npos) << out;
  }
}

// A shortcut whose write fails half way (the file-size limit stands in for a
// full disk) leaves no torn file behind; the others are written.
TEST(OneTimeShortcuts, FailedWriteLeavesNoPartialFile) {
  std::string root = fs::join(::testing::TempDir(), "torn-" + randomHex(6));
  ShortcutDeps d;
  d.dataDir = fs::join(root, "dados");
  d.desktop = fs::join(root, "Desktop");
  d.programs = fs::join(root, "Programs");
  d.exe = "C:\\Q\\Quillmark.exe";
  for (const auto& f : {d.dataDir, d.desktop, d.programs}) ASSERT_TRUE(fs::makeDirs(f));
  // Room for the marker, not for a shortcut.
  struct rlimit old;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  // By default SIGXFSZ ends the process. Ignored, it lets the oversized write return an error that
  // the code under test can handle.
  auto oldHandler = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  // The two-byte marker fits in 100 bytes, but a shortcut does not: its header alone takes 76 and
  // more blocks follow. Only the soft limit drops, so it can be raised again.
  small.rlim_cur = 100;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  int count = ensureSaleShortcutsIn(d);
  // The limit covers the whole process, so it is lifted before any expectation runs or any later
  // test writes a file.
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(count, 0);
  for (const auto& p : {fs::join(d.desktop, "Quillmark.lnk"), fs::join(d.programs, "Quillmark.lnk"),
                        fs::join(d.programs, "memotab.lnk")})
    EXPECT_FALSE(fs::exists(p)) << p;
  // The marker is written even when no shortcut could be, so a failed first attempt still counts
  // as the one attempt.
  EXPECT_EQ(*fs::readFile(fs::join(d.dataDir, "atalhos-zip-v1.ok")), "ok");
}

}  // namespace
}  // namespace qm
