/*
 * Runs the file helpers on real files in the temporary folder, with accented names, and checks
 * path joining and splitting as text. Failures come back as empty or error results, which the
 * tests inspect directly.
 */
#include "common/fs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace qm {

TEST(Fs, JoinAndNames) {
  std::string s(1, fs::separator());
  EXPECT_EQ(fs::join("a", "b"), "a" + s + "b");
  EXPECT_EQ(fs::join("a" + s, "b"), "a" + s + "b");
  // join() knows only the platform's own separator, so elsewhere the backslash does not count and
  // a slash is added. baseName() and dirName() split at backslashes on every platform.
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
  // The length is given because the text contains a zero byte, which would otherwise end it after
  // "um".
  ASSERT_TRUE(fs::writeFile(g, std::string("um\0dois", 7)));
  EXPECT_EQ(fs::readFile(g).value_or(""), std::string("um\0dois", 7));
  ASSERT_TRUE(fs::writeFile(h, "velho"));
  ASSERT_TRUE(fs::moveReplace(g, h));  // replaces the existing target
  EXPECT_FALSE(fs::exists(g));
  // 7 bytes are the moved content; the replaced "velho" had 5.
  EXPECT_EQ(fs::readFile(h).value_or("").size(), 7u);
  EXPECT_TRUE(fs::remove(h));
  EXPECT_FALSE(fs::readFile(h).has_value());
  // The source has been gone since the first move.
  EXPECT_FALSE(fs::moveReplace(g, h).has_value());
}

// A listing tells folders from files, gives their times, and marks a link to a
// folder so that a walk does not enter it.
TEST(Fs, ListingMarksLinksAndGivesTimes) {
  std::string dir = fs::join(::testing::TempDir(), "qm-fs-lista-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  std::error_code ec;
  // The folder name can repeat between runs, and leftovers would break the count of two entries
  // below.
  std::filesystem::remove_all(std::filesystem::u8path(dir), ec);
  ASSERT_TRUE(fs::makeDirs(fs::join(dir, "pasta")));
  ASSERT_TRUE(fs::writeFile(fs::join(dir, "nota.txt"), "abc"));
  auto find = [](const std::vector<fs::DirEntry>& list, const std::string& name) {
    return std::find_if(list.begin(), list.end(), [&](const fs::DirEntry& e) { return e.name == name; });
  };
  auto list = fs::listDir(dir);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  auto file = find(*list, "nota.txt"), folder = find(*list, "pasta");
  ASSERT_NE(file, list->end());
  ASSERT_NE(folder, list->end());
  EXPECT_FALSE(file->dir);
  EXPECT_EQ(file->size, 3u);
  EXPECT_GT(file->mtimeMs, 1'600'000'000'000);  // a time of this era, in milliseconds
  EXPECT_TRUE(folder->dir);
  EXPECT_FALSE(folder->link || file->link);

  std::filesystem::create_directory_symlink(std::filesystem::u8path(fs::join(dir, "pasta")),
                                            std::filesystem::u8path(fs::join(dir, "atalho")), ec);
  // The system may refuse to create links. The checks above still count then, and only the link
  // part is skipped.
  if (ec) GTEST_SKIP() << "no folder links here: " << ec.message();
  list = fs::listDir(dir);
  ASSERT_TRUE(list);
  auto link = find(*list, "atalho");
  ASSERT_NE(link, list->end());
  EXPECT_TRUE(link->link);
  // The mark belongs to the link and not to the folder it leads to.
  EXPECT_FALSE(find(*list, "pasta")->link);
}

}  // namespace qm
