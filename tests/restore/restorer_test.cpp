// Restoring below the whole program: hostile names, the target's links, what is kept.
#include "restore/restorer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>

#include "support/testsupport.h"

namespace vexa::restore {
namespace {

namespace fs = std::filesystem;
using vexa::test::ReadFile;
using vexa::test::WriteFile;

struct ArchiveItem {
  char kind;  // 'f' file, 'l' link (data is its target), 'd' directory
  std::string name;
  std::string data;
};

// Writes `items` as a ZIP archive with an independent writer, names exactly as given.
void MakeArchive(const fs::path& archive, const std::vector<ArchiveItem>& items) {
  std::vector<std::string> argv = {
      vexa::test::Python(), "-c",
      "import sys, zipfile\n"
      "z = zipfile.ZipFile(sys.argv[1], 'w')\n"
      "args = sys.argv[2:]\n"
      "for kind, name, data in zip(args[0::3], args[1::3], args[2::3]):\n"
      "    info = zipfile.ZipInfo(name)\n"
      "    info.create_system = 3\n"
      "    info.external_attr = {'f': 0o100644, 'l': 0o120777, 'd': 0o40755}[kind] << 16\n"
      "    z.writestr(info, data)\n"
      "z.close()\n",
      archive.string()};
  for (const ArchiveItem& item : items) {
    argv.push_back(std::string(1, item.kind));
    argv.push_back(item.name);
    argv.push_back(item.data);
  }
  fs::create_directories(archive.parent_path());
  const auto made = vexa::test::RunCommand(argv);
  ASSERT_EQ(made.exitCode, 0) << made.output;
}

// Every path below `root` (links not followed), leaving out the trees in `skip`.
std::set<std::string> Snapshot(const fs::path& root, const std::vector<fs::path>& skip) {
  std::set<std::string> paths;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    if (std::find(skip.begin(), skip.end(), it->path()) != skip.end()) {
      it.disable_recursion_pending();
      continue;
    }
    paths.insert(fs::relative(it->path(), root).string());
  }
  return paths;
}

class RestorerTest : public vexa::test::TempDirTest {
 protected:
  // The target sits four levels down, so that "..\..\..\..\x" still lands in the test's folder.
  fs::path Target() const { return temp_ / "a" / "b" / "c" / "d" / "target"; }
  fs::path Backup() const { return temp_ / "backup"; }

  RestoreResult Restore(bool overwrite = false) {
    RestoreOptions options;
    options.backup = Backup().string();
    options.target = Target().string();
    options.overwrite = overwrite;
    lines_.clear();
    return RestoreTree(options, [this](std::string_view line) { lines_.emplace_back(line); });
  }

  [[nodiscard]] std::string Output() const {
    std::string text;
    for (const std::string& line : lines_) text += line + "\n";
    return text;
  }

  std::vector<std::string> lines_;
};

// Every name that would reach outside the target, written with either separator, is
// refused; nothing appears or changes outside it, with --overwrite too.
TEST_F(RestorerTest, HostileNamesNeverReachOutsideTheTarget) {
  const std::vector<std::string> refused = {
      "..\\x1",   "../x2",    "..\\..\\..\\..\\x3", "sub\\..\\..\\x4", "sub/..\\..\\x5",  "\\x6",  "/tmp/x7",
      "C:\\x8",  "C:x9",     "c:/x10",           ".\\..\\x11",     "sub\\\\x12", "..\\victim"};
  std::vector<ArchiveItem> items;
  for (const std::string& name : refused) items.push_back({'f', name, "hostile"});
  fs::create_directories(temp_ / "outside");
  items.push_back({'l', "..\\lnk", (temp_ / "outside").string()});
  items.push_back({'l', "lnk", (temp_ / "outside").string()});
  items.push_back({'f', "lnk\\through-backslash", "hostile"});
  items.push_back({'f', "lnk/through-slash", "hostile"});
  items.push_back({'f', "ok\\inside.txt", "inside"});
  items.push_back({'f', "fine.txt", "fine"});
  MakeArchive(Backup() / "$backup.zip", items);
  fs::create_directories(Target());
  WriteFile(Target().parent_path() / "victim", "keep me");
  const std::set<std::string> before = Snapshot(temp_.path(), {Target()});

  for (const bool overwrite : {false, true}) {
    const RestoreResult result = Restore(overwrite);
    EXPECT_EQ(Snapshot(temp_.path(), {Target()}), before) << Output();
    EXPECT_EQ(ReadFile(Target().parent_path() / "victim"), "keep me");
    EXPECT_TRUE(fs::is_empty(temp_ / "outside")) << Output();
    std::vector<std::string> names = refused;
    names.push_back("..\\lnk");
    for (const std::string& name : names) {
      EXPECT_NE(Output().find(": " + name + ": the name would reach outside the target"), std::string::npos)
          << name << "\n" << Output();
    }
    EXPECT_NE(Output().find("not restored: lnk/through-backslash: a link is in the way"), std::string::npos)
        << Output();
    EXPECT_NE(Output().find("not restored: lnk/through-slash: a link is in the way"), std::string::npos) << Output();
    EXPECT_EQ(result.failed, refused.size() + 3) << Output();
    EXPECT_EQ(ReadFile(Target() / "ok" / "inside.txt"), "inside");
    EXPECT_EQ(ReadFile(Target() / "fine.txt"), "fine");
    EXPECT_TRUE(fs::is_symlink(Target() / "lnk"));
  }
}

// A name holding "\" in a backup tree (a copy or a directory) names another path to
// every file operation, so it is refused, not read or written elsewhere.
TEST_F(RestorerTest, TreeNamesHoldingABackslashAreRefused) {
  fs::create_directories(temp_ / "outside");
  WriteFile(Backup() / "..\\..\\copy", "hostile");
  WriteFile(Backup() / "..\\dir" / "inner", "hostile");
  WriteFile(Backup() / "plain", "plain");
  fs::create_directories(Target());
  const std::set<std::string> before = Snapshot(temp_.path(), {Target()});
  const RestoreResult result = Restore();
  EXPECT_EQ(Snapshot(temp_.path(), {Target()}), before) << Output();
  EXPECT_EQ(result.failed, 2u) << Output();
  EXPECT_NE(Output().find("copy: a name holding \"\\\" cannot be restored"), std::string::npos) << Output();
  EXPECT_EQ(ReadFile(Target() / "plain"), "plain");
  EXPECT_EQ(Snapshot(Target(), {}), std::set<std::string>{"plain"});
}

}  // namespace
}  // namespace vexa::restore
