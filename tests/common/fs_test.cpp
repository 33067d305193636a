#include "common/fs.h"

#include <gtest/gtest.h>

namespace qm {

TEST(Fs, JoinAndNames) {
  std::string s(1, fs::separator());
  EXPECT_EQ(fs::join("a", "b"), "a" + s + "b");
  EXPECT_EQ(fs::join("a" + s, "b"), "a" + s + "b");
  EXPECT_EQ(fs::join("E:\\", "data"), fs::separator() == '\\' ? "E:\\data" : "E:\\/data");
  EXPECT_EQ(fs::baseName("C:\\Users\\Zé\\Caderno"), "Caderno");
  EXPECT_EQ(fs::baseName("/a/b/"), "b");
  EXPECT_EQ(fs::dirName("C:\\x\\Quillmark.exe"), "C:\\x");
}

TEST(Fs, WriteReadMoveRemove) {
  std::string dir = fs::join(::testing::TempDir(), "qm-fs-Ação");
  ASSERT_TRUE(fs::makeDirs(fs::join(dir, "a")));
  std::string f = fs::join(dir, "a"), g = fs::join(dir, "x.txt"), h = fs::join(dir, "y.txt");
  EXPECT_TRUE(fs::isDir(f));
  ASSERT_TRUE(fs::writeFile(g, std::string("um\0dois", 7)));
  EXPECT_EQ(fs::readFile(g).value_or(""), std::string("um\0dois", 7));
  ASSERT_TRUE(fs::writeFile(h, "velho"));
  ASSERT_TRUE(fs::moveReplace(g, h));  // replaces the existing target
  EXPECT_FALSE(fs::exists(g));
  EXPECT_EQ(fs::readFile(h).value_or("").size(), 7u);
  EXPECT_TRUE(fs::remove(h));
  EXPECT_FALSE(fs::readFile(h).has_value());
  EXPECT_FALSE(fs::moveReplace(g, h).has_value());
}

}  // namespace qm
