/*
 * Runs the built vexazip program as a child process in a chosen working directory and checks its
 * exit code, its printed line and what it leaves on disk. Each test forms the program's path from
 * VEXA_BINARY_DIR and skips itself when the program is absent. Archives are read back through
 * ReadZip, or through Python's zipfile where comments matter. Relative patterns and archive paths
 * are resolved from the working directory given to RunCommand, so that directory is part of each
 * case.
 */
#include "enginetest.h"

namespace vexa::archiver::test {
namespace {

class VexazipTest : public EngineTest {};

TEST_F(VexazipTest, RunsOneCallWithListsFromTheEnvironment) {
  const std::string tool = std::string(VEXA_BINARY_DIR) + "/tools/vexazip";
  if (!std::filesystem::exists(tool)) GTEST_SKIP() << "vexazip is not built";
  WriteFile(Src("keep me.txt"), "keep");
  WriteFile(Src("drop.tmp"), "drop");
  WriteFile(Src("extra.dat"), "extra");
  // The blank and the "$" must both reach the program unchanged.
  const std::string archive = (Dst() / "with blank" / "$backup.zip").string();
  std::filesystem::create_directories(Dst() / "with blank");
  // Starting through env sets the two lists for this child alone and leaves the test process's
  // environment untouched.
  auto result = vexa::test::RunCommand(
      {"env", "VEXAZIP_EXCLUDE=*.tmp", "VEXAZIP_INCLUDE=extra.dat", tool, "-q", "-u", archive, "*.txt"}, Src());
  EXPECT_EQ(result.exitCode, 0) << result.output;
  // The line is the code, a blank, the meaning, ": " and the detail. On success both texts are
  // empty, which leaves "0 : ".
  EXPECT_EQ(result.output, "0 : \n");
  const auto zip = ReadZip(archive);
  ASSERT_TRUE(zip.ok) << zip.error;
  // "*.txt" brings in "keep me.txt" and the include list adds extra.dat.
  EXPECT_EQ(zip.files.size(), 2u);
  EXPECT_EQ(zip.files.count("keep me.txt"), 1u);
  EXPECT_EQ(zip.files.count("extra.dat"), 1u);

  result = vexa::test::RunCommand({tool, "-e", archive}, Src());
  // The exit code is the same number that starts the printed line.
  EXPECT_EQ(result.exitCode, 16);
  EXPECT_EQ(result.output, "16 Invalid command arguments: encryption not supported\n");
}

// An argument holding a double quote once reached the engine cut in two.
TEST_F(VexazipTest, ArgumentsReachTheEngineAsTheyAre) {
  const std::string tool = std::string(VEXA_BINARY_DIR) + "/tools/vexazip";
  if (!std::filesystem::exists(tool)) GTEST_SKIP() << "vexazip is not built";
  WriteFile(Src("say \"hi\" now.txt"), "quoted");
  WriteFile(Src("other.txt"), "other");
  const std::string archive = Dst("$backup.zip").string();
  const auto result = vexa::test::RunCommand({tool, "-q", "-u", archive, "say \"hi\" now.txt"}, Src());
  EXPECT_EQ(result.exitCode, 0) << result.output;
  const auto zip = ReadZip(archive);
  ASSERT_TRUE(zip.ok) << zip.error;
  // A count of one shows that the quoted name was taken as one argument and that other.txt stayed
  // out.
  EXPECT_EQ(zip.files.size(), 1u);
  EXPECT_EQ(zip.files.count("say \"hi\" now.txt"), 1u);
}

// Synchronizing once deleted the source directory itself when it lay in the archive's folder.
TEST_F(VexazipTest, PruningNeverRemovesTheCurrentDirectoryOrWhatHoldsIt) {
  const std::string tool = std::string(VEXA_BINARY_DIR) + "/tools/vexazip";
  if (!std::filesystem::exists(tool)) GTEST_SKIP() << "vexazip is not built";
  // The sources lie in outer/s, so "../a.zip" puts the archive beside the working directory.
  const std::filesystem::path work = Dst("outer") / "s";
  WriteFile(work / "f1.txt", "1\n2\n3\n");
  // This folder has no counterpart in the sources, which makes it a proper target for pruning.
  WriteFile(Dst("outer") / "gone" / "old.txt", "no source left");
  auto result = vexa::test::RunCommand({tool, "-q", "-u", "../a.zip", "*.*"}, work);
  ASSERT_EQ(result.exitCode, 0) << result.output;
  // The first path makes outer the archive's folder, which holds the working directory directly.
  // The second goes one level higher, where outer in turn holds the working directory.
  for (const char* archive : {"../a.zip", "../../a.zip"}) {
    SCOPED_TRACE(archive);
    result = vexa::test::RunCommand({tool, "-q", "-s", "-u", archive, "*.*"}, work);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(vexa::test::ReadFile(work / "f1.txt"), "1\n2\n3\n");
  }
  EXPECT_FALSE(std::filesystem::exists(Dst("outer") / "gone"));  // pruning itself still works
}

TEST_F(VexazipTest, CommentsComeFromTheStandardInput) {
  const std::string tool = std::string(VEXA_BINARY_DIR) + "/tools/vexazip";
  if (!std::filesystem::exists(tool)) GTEST_SKIP() << "vexazip is not built";
  WriteFile(Src("a.txt"), "a");
  WriteFile(Src("b.txt"), "b");
  const std::string archive = Dst("$backup.zip").string();
  // One comment line per packed entry, then the archive comment up to a line ".".
  const auto result = vexa::test::RunCommand(
      {"sh", "-c", "printf 'first\\nsecond\\n' | \"$0\" -q -c \"$1\" a.txt b.txt && "
                   "printf 'line one\\nline two\\n.\\nignored\\n' | \"$0\" -q -z \"$1\"",
       tool, archive},
      Src());
  // The shell joins both calls with &&, so zero here means that both succeeded.
  EXPECT_EQ(result.exitCode, 0) << result.output;
  const std::string script =
      "import zipfile, sys\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "print(repr(z.comment), [(i.filename, i.comment) for i in z.infolist()])\n";
  const auto listing = vexa::test::RunCommand({vexa::test::Python(), "-c", script, archive});
  // Comment lines go to entries in order: "first" to a.txt, "second" to b.txt. The archive comment
  // joins its lines with CR LF, has no break at the end, and drops the "." and what follows.
  EXPECT_EQ(listing.output, "b'line one\\r\\nline two' [('a.txt', b'first'), ('b.txt', b'second')]\n");
}

}  // namespace
}  // namespace vexa::archiver::test
