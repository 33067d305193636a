// Our shortcut bytes read back by the shell's own link object.
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <gtest/gtest.h>

#include "common/fs.h"
#include "common/random.h"
#include "common/utf.h"
#include "host/shortcuts.h"

namespace qm {
namespace {

// Holds one COM reference and releases it at scope end. The pointer is filled from outside through
// &p, and the null check covers an ASSERT that leaves the test before it is set.
template <class T>
struct Com {
  T* p = nullptr;
  ~Com() {
    if (p) p->Release();
  }
};

TEST(ShellLinkReadBack, PathArgumentsFolderDescriptionIconShow) {
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
  struct Case {
    std::string args, desc;
    int icon;
  };
  // The first case has no arguments, which must read back as an empty string; the icon indexes
  // differ, so a fixed index would fail one case.
  const std::vector<Case> cases = {
      {"", "Quillmark - caderno de estudo de poker", 0},
      {"--memotab", "memotab - bloco de notas do Quillmark", 1},
  };
  std::string dir = fs::join(::testing::TempDir(), "lnk-" + randomHex(6));
  ASSERT_TRUE(fs::makeDirs(dir));
  const std::string exe = "C:\\Caderno\\Quillmark.exe";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    std::string path = fs::join(dir, c.args.empty() ? "Quillmark.lnk" : "memotab.lnk");
    // exe goes in twice, as the target and as the icon's file; GetPath and GetIconLocation check
    // them separately.
    ASSERT_TRUE(fs::writeFile(path, buildLnk(exe, c.args, "C:\\Caderno", c.desc, c.icon, exe)));
    Com<IShellLinkW> link;
    ASSERT_TRUE(SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                           reinterpret_cast<void**>(&link.p))));
    Com<IPersistFile> file;
    ASSERT_TRUE(SUCCEEDED(link.p->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file.p))));
    ASSERT_TRUE(SUCCEEDED(file.p->Load(wide(path).c_str(), STGM_READ)));
    wchar_t buf[1024];
    // The raw path is the one stored in the link, with environment variables left unexpanded. Each
    // getter overwrites buf, so its check must come before the next call.
    ASSERT_TRUE(SUCCEEDED(link.p->GetPath(buf, 1024, nullptr, SLGP_RAWPATH)));
    EXPECT_EQ(narrow(buf), exe);
    ASSERT_TRUE(SUCCEEDED(link.p->GetArguments(buf, 1024)));
    EXPECT_EQ(narrow(buf), c.args);
    ASSERT_TRUE(SUCCEEDED(link.p->GetWorkingDirectory(buf, 1024)));
    EXPECT_EQ(narrow(buf), "C:\\Caderno");
    ASSERT_TRUE(SUCCEEDED(link.p->GetDescription(buf, 1024)));
    EXPECT_EQ(narrow(buf), c.desc);
    // Starts at -1 so that an index left unwritten cannot pass for icon 0.
    int icon = -1;
    ASSERT_TRUE(SUCCEEDED(link.p->GetIconLocation(buf, 1024, &icon)));
    EXPECT_EQ(narrow(buf), exe);
    EXPECT_EQ(icon, c.icon);
    int show = 0;
    ASSERT_TRUE(SUCCEEDED(link.p->GetShowCmd(&show)));
    EXPECT_EQ(show, SW_SHOWNORMAL);
  }
  // Both Com objects end with each loop pass, so their references are released before COM closes.
  CoUninitialize();
}

}  // namespace
}  // namespace qm
