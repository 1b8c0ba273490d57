// A typed request, and the engine's standard streams.
#include "archiver/enginerequest.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>

#include "archiver/commandsplitter.h"
#include "platform/attributes.h"
#include "platform/files.h"
#include "enginetest.h"

namespace vexa::archiver::test {
namespace {

namespace fs = std::filesystem;

// Compares typed requests with equivalent command lines. MakeTree rebuilds identical sources
// before a run, Request gives the common starting point and Contents reduces the output to
// something comparable.
class EngineRequestTest : public EngineTest {
 protected:
  // The same files with the same times, every time.
  void MakeTree(bool changed) {
    for (const auto& entry : fs::directory_iterator(src_)) fs::remove_all(entry.path());
    WriteFile(Src("a.txt"), std::string(5000, 'a'));
    WriteFile(Src("b.log"), "b");
    WriteFile(Src("packed.zip"), Incompressible(3000));
    WriteFile(Src("old.txt"), "old");
    WriteFile(Src(".hidden"), "hidden");
    WriteFile(Src("$backup.exc"), "*.log\r\n");
    WriteFile(Src("$backup.inc"), "a.txt\r\nold.txt\r\n");
    fs::create_directories(Src("sub"));
    // The unbraced `if` governs both calls, as the comma joins them: a changed tree gains new.txt
    // and loses b.log.
    if (changed) WriteFile(Src("new.txt"), "new"), fs::remove(Src("b.log"));
    // Times are set after everything is written, since later writes would renew them. old.txt
    // follows the loop, which would otherwise overwrite its older time.
    for (const auto& entry : fs::directory_iterator(src_)) fs::last_write_time(entry.path(), recent_);
    fs::last_write_time(Src("old.txt"), old_);
  }

  // Both times are fixed once per test, so trees rebuilt moments apart still match. old_ is
  // computed from recent_ and must stay declared after it, because members are initialised in
  // declaration order.
  const fs::file_time_type recent_ = fs::file_time_type::clock::now() - std::chrono::hours(24 * 30);
  const fs::file_time_type old_ = recent_ - std::chrono::hours(24 * 365 * 20);

  // The request holds a pointer to the fixture's base_, so it must not outlive the fixture. Fields
  // not set here keep defaults that match `-q -6 -u`, as the "update" case shows by changing
  // nothing.
  EngineRequest Request(const fs::path& archive) const {
    EngineRequest request;
    request.base = &base_;
    request.archive = archive.string();
    request.names = "*.*";
    return request;
  }

  // Everything a call left in `directory`: each file's name and a hash of its bytes.
  static std::map<std::string, std::size_t> Contents(const fs::path& directory) {
    std::map<std::string, std::size_t> files;
    for (const auto& entry : fs::recursive_directory_iterator(directory)) {
      // Directories are skipped, so a difference in empty directories alone would not show.
      if (entry.is_regular_file())
        files[fs::relative(entry.path(), directory).string()] = std::hash<std::string>()(ReadFile(entry.path()));
    }
    return files;
  }
};

// Each case runs twice, first into an empty target and then over the earlier output with a changed
// tree, so updating and pruning are compared as well as creating.
TEST_F(EngineRequestTest, WritesWhatTheCommandLineSayingTheSameWrites) {
  // `options` and `names` describe the call in words and `ask` makes the same settings on a
  // request. `copy` turns the target from an archive into a directory.
  struct Case {
    const char* name;
    std::string options;  // the command line before the archive
    std::string names;
    std::function<void(EngineRequest&)> ask;
    std::string exclude, include;
    bool copy = false;
  };
  const std::string temp = (temp_ / "tmp").string();
  fs::create_directories(temp);
  const Case cases[] = {
      {"update", "-q -6 -u", "*.*", [](EngineRequest&) {}, "", ""},
      {"stored", "-q -0 -u -S", "*.*", [](EngineRequest& r) { r.compressionLevel = 0, r.includeHiddenSystem = true; },
       "", ""},
      {"archive bit", "-q -9 -s -A -a -x@$backup.exc", "*.*",
       [](EngineRequest& r) {
         r.compressionLevel = 9, r.synchronize = r.selectByArchiveBit = r.clearArchiveBit = true;
         // The words of this case lack `-u`, so the request must replace its default action with
         // Add.
         r.action = EngineAction::Add, r.excludeListFile = "$backup.exc";
       },
       "", ""},
      {"temp and date", "-q -1 -u -b " + temp + " -t 01012010", "@$backup.inc",
       [&](EngineRequest& r) {
         r.compressionLevel = 1, r.tempDir = temp, r.beforeDate = platform::CalendarDate{2010, 1, 1};
         r.names = "@$backup.inc";
       },
       "", ""},
      {"lists", "-q -6 -u", "$backup.*",
       [](EngineRequest& r) { r.names = "$backup.*", r.excludeList = "*.zip", r.includeList = "*.txt;*.log"; }, "*.zip",
       "*.txt;*.log"},
      {"copy only", "-q -6 -s -C -u", "*.*", [](EngineRequest& r) { r.synchronize = r.copyOnly = true; }, "", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path byWords = temp_ / c.name / "words", byRequest = temp_ / c.name / "request";
    fs::create_directories(byWords);
    fs::create_directories(byRequest);
    for (int call = 0; call < 2; ++call) {
      SCOPED_TRACE(call == 0 ? "first call" : "after a change");
      const std::string target = c.copy ? "/" : "/$backup.zip";
      MakeTree(call == 1);
      // The target and names are added after splitting, so a path holding a case name with a
      // space, such as "archive bit", remains one argument.
      std::vector<std::string> words = SplitCommand("zip.exe " + c.options);
      words.push_back(byWords.string() + target);
      words.push_back(c.names);
      const EngineResult expected = engine_.Run(base_, words, c.exclude, c.include);
      // The message is saved now because the second run on the same engine replaces it.
      const std::string expectedMessage = engine_.Message();

      // The first run may have cleared archive bits, so the tree is rebuilt to give the request
      // the same input.
      MakeTree(call == 1);
      EngineRequest request = Request(byRequest.string() + target);
      c.ask(request);
      EXPECT_EQ(engine_.Run(request), expected);
      EXPECT_EQ(engine_.Message(), expectedMessage);
      EXPECT_EQ(Contents(byRequest), Contents(byWords));
      // Two runs that wrote nothing would also compare equal; this rules that out.
      EXPECT_FALSE(Contents(byRequest).empty());
    }
  }
}

// Into a directory made for the call, copies are neither compared nor probed for: every
// file is copied, as a call that looks first copies them; a later call looks again.
TEST_F(EngineRequestTest, CopiesIntoANewDirectoryAreThoseOfACallThatLooksFirst) {
  MakeTree(false);
  for (const char* name : {"looked", "new"}) fs::create_directories(Dst(name));
  EngineRequest looked = Request(Dst("looked/")), made = Request(Dst("new/"));
  // `looked` gets copyOnly alone and keeps the default for destinationIsNew, so the two requests
  // differ in that promise and in their target.
  looked.copyOnly = made.copyOnly = made.destinationIsNew = true;
  ASSERT_EQ(engine_.Run(looked), EngineResult::Ok);
  ASSERT_EQ(engine_.Run(made), EngineResult::Ok);
  EXPECT_EQ(Contents(Dst("new")), Contents(Dst("looked")));
  EXPECT_FALSE(Contents(Dst("new")).empty());
  // With the promise withdrawn the engine compares again and finds every copy up to date.
  made.destinationIsNew = false;
  EXPECT_EQ(engine_.Run(made), EngineResult::NothingToDo);
}

// Each case spoils one field of an otherwise valid request. The refusal must come with its own
// code and message, and before an archive appears.
TEST_F(EngineRequestTest, RefusesWhatNoCommandCouldSay) {
  MakeTree(false);
  struct Case {
    const char* name;
    std::function<void(EngineRequest&)> ask;
    EngineResult result;
    const char* message;
  };
  const Case cases[] = {
      {"no base directory", [](EngineRequest& r) { r.base = nullptr; }, EngineResult::LogicError,
       "no current directory: "},
      {"level 10", [](EngineRequest& r) { r.compressionLevel = 10; }, EngineResult::BadArguments,
       "compression level 10 is not 0 to 9"},
      {"31 February",
       [](EngineRequest& r) {
         r.beforeDate = platform::CalendarDate{2020, 2, 31};
       },
       EngineResult::BadArguments, "invalid date entered for -t option"},
      {"missing exclude list", [](EngineRequest& r) { r.excludeListFile = "none.exc"; }, EngineResult::NotFound,
       "none.exc"},
      {"missing include list", [](EngineRequest& r) { r.names = "@none.inc"; }, EngineResult::NotFound, "none.inc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EngineRequest request = Request(DstArchive());
    c.ask(request);
    EXPECT_EQ(engine_.Run(request), c.result);
    // Only the start is compared, since a message may carry more detail after the given text.
    EXPECT_TRUE(engine_.Message().starts_with(c.message)) << engine_.Message();
    EXPECT_FALSE(fs::exists(DstArchive()));
  }
}

TEST_F(EngineRequestTest, TheStandardStreamsAreOnlyThoseTheCallerGives) {
  WriteFile(Src("a.txt"), "alpha");
  // Names waiting on this process's standard input are never read by the engine.
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  // Six bytes fit in the pipe's buffer, so this write does not wait for a reader.
  ASSERT_EQ(write(pipeEnds[1], "a.txt\n", 6), 6);
  // With the writing end closed, a reader reaches end of file after the six bytes instead of
  // hanging the test.
  close(pipeEnds[1]);
  const int savedInput = dup(STDIN_FILENO);
  dup2(pipeEnds[0], STDIN_FILENO);
  close(pipeEnds[0]);
  const EngineResult withoutStreams = Zip("-q -@ " + DstArchive());
  char left[8] = {};
  // Whatever the engine had consumed would be missing here, so finding all six bytes proves that
  // it did not read them.
  const ssize_t leftSize = read(STDIN_FILENO, left, sizeof left);
  // Standard input is restored before the checks, so a failed one cannot leave the pipe in its
  // place for later tests.
  dup2(savedInput, STDIN_FILENO);
  close(savedInput);
  EXPECT_EQ(withoutStreams, EngineResult::NothingToDo);
  // read returns -1 on failure, which is turned into an empty string instead of a huge length.
  EXPECT_EQ(std::string(left, leftSize > 0 ? leftSize : 0), "a.txt\n");

  // Given streams, the names come from the input and "-" writes to the output.
  char names[] = "a.txt\n";
  // `sizeof names` counts the closing zero byte, so one is taken off to keep it out of the input.
  std::FILE* input = fmemopen(names, sizeof names - 1, "r");
  std::FILE* output = std::tmpfile();
  ASSERT_TRUE(input && output);
  // The two options are refused before the input is read: the same stream still yields a.txt in
  // the `-@` call further down.
  EXPECT_EQ(engine_.Run(base_, "zip.exe -q -@ -", "", "", {input, output}), EngineResult::BadArguments);
  EXPECT_EQ(engine_.Message(), "can't use - and -@ together");
  EXPECT_EQ(engine_.Run(base_, "zip.exe -q - a.txt", "", "", {input, output}), EngineResult::Ok);
  std::fseek(output, 0, SEEK_END);
  const long size = std::ftell(output);
  EXPECT_GT(size, 30);
  // Zip passes no streams. The result shows that those given to the previous call are not kept.
  EXPECT_EQ(Zip("-q -@ " + DstArchive()), EngineResult::NothingToDo);
  EXPECT_EQ(engine_.Run(base_, "zip.exe -q -@ " + DstArchive(), "", "", {input, nullptr}), EngineResult::Ok);
  EXPECT_EQ(ReadZip(DstArchive()).files.at("a.txt"), "alpha");
  std::fclose(input);
  std::fclose(output);

  // Without an output stream, an archive for the standard output cannot be written.
  EXPECT_EQ(Zip("-q - a.txt"), EngineResult::WriteFailure);
}

// Archive bits go only once the archive or the copies holding the files are in place and
// on the disk: a run cut short before its batch is published leaves every file due.
TEST_F(EngineRequestTest, ArchiveBitsGoOnlyOnceTheBatchIsPublished) {
  WriteFile(Src("a.txt"), "a");
  WriteFile(Src("b.txt"), "b");
  if (!platform::ArchiveBitSupported(Src("a.txt").string())) GTEST_SKIP() << "no user extended attributes here";
  const auto archiveBit = [this](const char* name) {
    std::uint32_t attributes = 0;
    EXPECT_EQ(platform::GetFileAttributes(Src(name).string(), attributes), platform::kErrorSuccess);
    return (attributes & platform::kAttributeArchive) != 0;
  };
  // The second round repeats the steps with plain copies, which must follow the same rule as an
  // archive.
  for (const bool copyOnly : {false, true}) {
    SCOPED_TRACE(copyOnly ? "copies" : "archive");
    EngineRequest request = Request(copyOnly ? Dst("copies/") : Dst("$backup.zip"));
    fs::create_directories(Dst("copies"));
    request.copyOnly = copyOnly;
    request.clearArchiveBit = true;
    {
      // As the batch belongs to the test, Run returns with its output still unpublished, and the
      // moment between packing and publishing can be observed.
      platform::PublishBatch batch;
      ASSERT_EQ(engine_.Run(request), EngineResult::Ok);
      EXPECT_TRUE(archiveBit("a.txt"));  // the archive or copies are not in place yet
      // In the second round b.txt already holds this text, so its size and bytes stay the same and
      // only its times reveal the change.
      WriteFile(Src("b.txt"), "b, changed after it was packed");
      batch.Publish();
      EXPECT_TRUE(batch.TakeFailures().empty());
      EXPECT_FALSE(archiveBit("a.txt"));
      EXPECT_TRUE(archiveBit("b.txt"));  // what was packed is not what the file is now
    }
    // Publishing cleared the bit of a.txt, so it is set again for the second round. b.txt still
    // has its own.
    ASSERT_EQ(platform::SetFileAttributes(Src("a.txt").string(), platform::kAttributeArchive), platform::kErrorSuccess);
  }
}

}  // namespace
}  // namespace vexa::archiver::test
