/*
 * Checks how the program makes itself known to a system agent: the exact bytes of the task record,
 * the command line and library path, registration, and switching the agent on and off. The first
 * three tests need no agent. Those on RegistrationTest run against a test agent library that notes
 * its calls in a string and returns the results a test sets, while a registry file in the
 * temporary directory receives the registry writes. Registration goes through Detect, Initialize,
 * Get_Task_List, Add_Task when no matching task is listed, and End, so comparing that string shows
 * where a run stopped.
 */
#include "scheduler/systemagent.h"

#include <filesystem>

#include "platform/library.h"
#include "platform/registry.h"
#include "scheduler/agent/testagent.h"
#include "scheduler/systemagenttask.h"
#include "support/testsupport.h"

namespace vexa::scheduler {
namespace {

namespace fs = std::filesystem;
using vexa::test::ReadFile;

// Compares the whole record byte for byte, so a field that moves or a stray non-zero byte anywhere
// in it fails the test, even where the getters would still answer correctly.
TEST(SystemAgentTask, RecordBytesAsLaidDown) {
  const std::string commandLine = "\"/opt/vexa/vexaback\" /SAGERUN:0";
  SystemAgentTask task;
  ASSERT_TRUE(SystemAgentTask::Make(commandLine, kFriendlyName, task));
  const auto& bytes = task.bytes();
  ASSERT_EQ(bytes.size(), 1368u);
  struct Field {
    std::size_t offset;
    std::string bytes;
  };
  // The date part of each time is eight 0xff bytes, which puts the hour 8 bytes in: offset 44 + 8
  // = 52 holds 8, and 60 + 8 = 68 holds 12.
  const std::string anyDate(8, '\xff');
  const Field fields[] = {
      {0, std::string("\x58\x05\0\0", 4)},                              // 1368
      {40, std::string("BV\0\0", 4)},                                   // creator tag 'V' << 8 | 'B'
      {44, anyDate + std::string("\x08\0\0\0\0\0\0\0", 8)},             // first time 08:00
      {60, anyDate + std::string("\x0c\0\0\0\0\0\0\0", 8)},             // second time 12:00
      {188, std::string("\x44\0\0\0", 4) + std::string(64, '\0')},      // start-up block of 68 bytes
      {276, std::string("\x02\0\0\0", 4)},
      {282, "\x01"},
      {289, commandLine + '\0'},
      {812, std::string(kFriendlyName) + '\0'},
  };
  // Bytes not listed in the fields must be zero. Each replacement removes as many bytes as it
  // inserts, so the length stays 1368. The explicit lengths in the table keep zero bytes at which
  // a plain literal would end.
  std::string expected(1368, '\0');
  for (const auto& field : fields) expected.replace(field.offset, field.bytes.size(), field.bytes);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), expected);
  EXPECT_EQ(task.CommandLine(), commandLine);
  EXPECT_EQ(task.FriendlyName(), kFriendlyName);
  EXPECT_EQ(task.FirstTime().hour, 8);
  EXPECT_EQ(task.SecondTime().day, SystemTime::kAnyTime);
}

// The command line has offsets 289 to 811, 523 bytes, and the friendly name 812 to 1367, 556
// bytes. Each gives up one byte to its closing zero, which leaves 522 and 555 characters.
TEST(SystemAgentTask, TextsMustFitTheirFields) {
  SystemAgentTask task;
  EXPECT_TRUE(SystemAgentTask::Make(std::string(522, 'x'), "n", task));  // its zero byte at offset 811
  EXPECT_EQ(task.CommandLine().size(), 522u);
  EXPECT_FALSE(SystemAgentTask::Make(std::string(523, 'x'), "n", task));
  EXPECT_TRUE(SystemAgentTask::Make("c", std::string(555, 'n'), task));
  EXPECT_FALSE(SystemAgentTask::Make("c", std::string(556, 'n'), task));
  // The length 3 keeps the inner zero in the string. Such a text is refused although it is short
  // enough, since a zero byte marks the end of a text in the record.
  EXPECT_FALSE(SystemAgentTask::Make(std::string("a\0b", 3), "n", task));
}

TEST(SystemAgent, CommandLineAndLibraryPath) {
  EXPECT_EQ(AgentCommandLine("/usr/bin/vexaback"), "\"/usr/bin/vexaback\" /SAGERUN:0");
  vexa::test::TempDir temp;
  fs::create_directories(temp / "bin");
  const std::string program = (temp / "bin" / "vexaback").string();
  // With no library beside the program the answer is the path under ../lib, even though nothing
  // exists there. The ".." stays in the result, so the expected text must contain it too.
  EXPECT_EQ(AgentLibraryPath(program), (temp / "bin" / "../lib/vexaback/libvexaagent.so").string());
  // An empty file is enough to change the answer: what counts is that the file is there, not that
  // it can be loaded.
  vexa::test::WriteFile(temp / "bin" / "libvexaagent.so", "");
  EXPECT_EQ(AgentLibraryPath(program), (temp / "bin" / "libvexaagent.so").string());
}

// Registration against the recording agent, which the test keeps loaded to read its record.
class RegistrationTest : public vexa::test::TempDirTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(library_.Load(VEXA_TEST_AGENT), platform::kErrorSuccess) << library_.LoadFailure();
    // The library hands out a pointer to its own state. Resetting that state gives each test an
    // empty call string and task list, whatever ran before it in the same process.
    agent_ = reinterpret_cast<TestAgentStateProcedure>(library_.Procedure(kTestAgentStateProcedure))();
    *agent_ = TestAgentState{};
  }

  // An empty program stands for bin/vexaback in the temporary directory. The tests never create
  // that file, because registration needs only its path.
  AgentSetup Setup(std::string library = VEXA_TEST_AGENT, std::string program = "") const {
    return {program.empty() ? (temp_ / "bin" / "vexaback").string() : program, Registry(), std::move(library)};
  }
  std::string Registry() const { return (temp_ / "registry.reg").string(); }
  void InstallAgentArea() const {
    platform::RegistryKey key;
    ASSERT_EQ(platform::RegCreateKey(platform::RootKey(Registry(), platform::RegistryRoot::LocalMachine), kAgentKey, key),
              platform::kErrorSuccess);
  }
  // Puts a record straight into the agent's list without going through Add_Task, so the call
  // string stays empty. The friendly name differs from kFriendlyName, so a match cannot come from
  // it.
  void AddTaskByHand(const std::string& commandLine) const {
    SystemAgentTask task;
    ASSERT_TRUE(SystemAgentTask::Make(commandLine, "by hand", task));
    agent_->tasks.emplace_back(task.bytes().begin(), task.bytes().end());
  }

  platform::Library library_;
  // Points into library_, so it may be used only while that library stays loaded.
  TestAgentState* agent_ = nullptr;
};

TEST_F(RegistrationTest, FirstStartDescribesAndAddsSecondStartWritesNothing) {
  InstallAgentArea();
  const std::string program = (temp_ / "bin" / "vexaback").string();
  EXPECT_EQ(RegisterWithSystemAgent(Setup()), 0);
  EXPECT_EQ(agent_->calls, "Detect;Initialize;Get_Task_List;Add_Task;End;");
  EXPECT_EQ(agent_->addTaskIdBefore, 0);
  ASSERT_EQ(agent_->tasks.size(), 1u);
  SystemAgentTask expected;
  ASSERT_TRUE(SystemAgentTask::Make(AgentCommandLine(program), kFriendlyName, expected));
  EXPECT_EQ(agent_->tasks[0], std::vector<std::uint8_t>(expected.bytes().begin(), expected.bytes().end()));
  // Left without its closing bracket so that the same text can start the line of the key itself
  // and those of the keys below it.
  const std::string key = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Plus!\\System Agent\\SAGE";
  const std::string registry = ReadFile(Registry());
  // Comparing the whole file also fixes the parent keys, the order of the entries and the
  // escaping: each quote around the program path is stored with a backslash before it.
  EXPECT_EQ(registry,
            "REGEDIT4\r\n"
            "\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE]\r\n"
            "\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft]\r\n"
            "\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Plus!]\r\n"
            "\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Plus!\\System Agent]\r\n"
            "\r\n" + key + "]\r\n"
            "\r\n" + key + "\\VexaBack]\r\n"
            "\"Friendly Name\"=\"Vexa Cross Backup Utility\"\r\n"
            "\"Program\"=\"\\\"" + program + "\\\" /SAGERUN:0\"\r\n"
            "\"Settings\"=dword:00000001\r\n"
            "\r\n" + key + "\\VexaBack\\Result Codes]\r\n"
            "\"0\"=\"Completed\"\r\n"
            "\"1\"=\"Errors found\"\r\n"
            "\"2\"=\"User Aborted\"\r\n"
            "\"Success\"=\"0\"\r\n"
            "\r\n");
  // Strings are stored without a terminating zero byte.
  platform::RegistryKey programKey;
  ASSERT_EQ(platform::RegOpenKey(platform::RootKey(Registry(), platform::RegistryRoot::LocalMachine),
                                 std::string(kAgentKey) + "\\VexaBack", programKey),
            platform::kErrorSuccess);
  std::uint32_t type = 0;
  std::string data;
  ASSERT_EQ(platform::RegQueryValueEx(programKey, "Program", type, data), platform::kErrorSuccess);
  EXPECT_EQ(data.size(), AgentCommandLine(program).size());

  // Second start, from another folder: the description is never updated, the task is found.
  agent_->calls.clear();
  // Only the folder of the program differs. The result 1 without Add_Task shows that a task is
  // matched by program name and not by full path, and the registry file goes on naming the first
  // folder.
  EXPECT_EQ(RegisterWithSystemAgent(Setup(VEXA_TEST_AGENT, (temp_ / "moved" / "vexaback").string())), 1);
  EXPECT_EQ(agent_->calls, "Detect;Initialize;Get_Task_List;End;");
  EXPECT_EQ(agent_->tasks.size(), 1u);
  EXPECT_EQ(ReadFile(Registry()), registry);
}

// Registration does not create kAgentKey. Where it is absent no description is written and no
// registry file appears, but the task is still added.
TEST_F(RegistrationTest, WithoutTheAgentsAreaOnlyTheTaskIsAdded) {
  EXPECT_EQ(RegisterWithSystemAgent(Setup()), 0);
  EXPECT_FALSE(fs::exists(Registry()));
  EXPECT_EQ(agent_->tasks.size(), 1u);
}

// The folder, the letter case and the arguments all differ from what Setup() would register, and
// the task still counts.
TEST_F(RegistrationTest, ATaskNamingTheProgramInAnyCaseCountsAsRegistered) {
  AddTaskByHand("/home/alice/tools/VexaBack --console /sagerun");
  agent_->endResult = -7;  // not seen: the task is there
  EXPECT_EQ(RegisterWithSystemAgent(Setup()), 1);
  EXPECT_EQ(agent_->calls, "Detect;Initialize;Get_Task_List;End;");
  EXPECT_EQ(agent_->tasks.size(), 1u);
}

TEST_F(RegistrationTest, ResultsOfTheAgent) {
  struct Case {
    const char* name;
    std::string library;
    std::int32_t detect, initialize, end;
    int result;
    const char* calls;
  };
  // After Add_Task the result is whatever End returns, positive or negative. A failed Initialize
  // returns its own code and End is not called. An agent that is absent or not running gives 1,
  // the same result as a task already present, while a missing procedure is an error found before
  // the first call.
  const Case cases[] = {
      {"connected, End's result", VEXA_TEST_AGENT, 0x100, 0, 3, 3, "Detect;Initialize;Get_Task_List;Add_Task;End;"},
      {"End fails", VEXA_TEST_AGENT, 0x100, 0, -4, -4, "Detect;Initialize;Get_Task_List;Add_Task;End;"},
      {"Initialize fails", VEXA_TEST_AGENT, 0x100, -5, 0, -5, "Detect;Initialize;"},
      {"no agent running", VEXA_TEST_AGENT, 0, 0, 0, 1, "Detect;"},
      {"procedure missing", VEXA_TEST_AGENT_WITHOUT_UNLOCK, 0x100, 0, 0, kMissingProcedure, ""},
      {"Detect answers 0", VEXA_TEST_AGENT_ABSENT, 0x100, 0, 0, 1, ""},
      {"no library", (temp_ / "libvexaagent.so").string(), 0x100, 0, 0, 1, ""},
  };
  // Without a reset for each case, the task added by the first would be found by the second, which
  // would then return 1 instead of -4.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    *agent_ = TestAgentState{};
    agent_->detectResult = c.detect;
    agent_->initializeResult = c.initialize;
    agent_->endResult = c.end;
    EXPECT_EQ(RegisterWithSystemAgent(Setup(c.library)), c.result);
    EXPECT_EQ(agent_->calls, c.calls);
  }
  EXPECT_EQ(SystemAgentErrorText(kMissingProcedure), "System Agent Error Nr. -16");
}

TEST_F(RegistrationTest, AProgramPathTooLongForTheRecordIsAnError) {
  // The path has 601 characters; two quotes and the 11 of " /SAGERUN:0" make 614, over the limit
  // of 522. End still runs after the failure, but its result does not replace kPathTooLong.
  EXPECT_EQ(RegisterWithSystemAgent(Setup(VEXA_TEST_AGENT, "/" + std::string(600, 'v'))), kPathTooLong);
  EXPECT_EQ(agent_->calls, "Detect;Initialize;Get_Task_List;End;");
  EXPECT_TRUE(agent_->tasks.empty());
}

TEST_F(RegistrationTest, SwitchingOnRegistersAtOnceAndOffRemovesTheArea) {
  // InstallAgentArea() is not called here, so the VexaBack key found below shows that switching on
  // creates the area before it registers.
  const auto on = SwitchSystemAgent(Setup(), true);
  EXPECT_TRUE(on.succeeded) << on.message;
  EXPECT_EQ(agent_->calls, "Enable(1);Detect;Initialize;Get_Task_List;Add_Task;End;");
  EXPECT_NE(ReadFile(Registry()).find("\\SAGE\\VexaBack]"), std::string::npos);
  EXPECT_EQ(agent_->tasks.size(), 1u);

  agent_->calls.clear();
  // Switching off makes no call that touches the task list. The registry file disappears as well,
  // as no other key is left in it.
  const auto off = SwitchSystemAgent(Setup(), false);
  EXPECT_TRUE(off.succeeded) << off.message;
  EXPECT_EQ(agent_->calls, "Enable(0);");
  EXPECT_FALSE(fs::exists(Registry()));

  // A refused Enable ends the switch before anything is registered, so the registry file removed
  // above must not come back.
  agent_->enableResult = -3;
  const auto refused = SwitchSystemAgent(Setup(), true);
  EXPECT_FALSE(refused.succeeded);
  EXPECT_NE(refused.message.find("System Agent Error Nr. -3"), std::string::npos) << refused.message;
  EXPECT_FALSE(fs::exists(Registry()));
  const auto missing = SwitchSystemAgent(Setup((temp_ / "none.so").string()), true);
  EXPECT_FALSE(missing.succeeded);
  EXPECT_NE(missing.message.find("cannot be loaded"), std::string::npos) << missing.message;
}

// Removal goes upwards only through keys left empty: Plus! disappears with the area below it,
// while SOFTWARE\Microsoft stays because it still holds Other.
TEST_F(RegistrationTest, SwitchingOffKeepsKeysOfOthers) {
  InstallAgentArea();
  platform::RegistryKey other;
  const auto machine = platform::RootKey(Registry(), platform::RegistryRoot::LocalMachine);
  ASSERT_EQ(platform::RegCreateKey(machine, "SOFTWARE\\Microsoft\\Other", other), platform::kErrorSuccess);
  EXPECT_TRUE(SwitchSystemAgent(Setup(), false).succeeded);
  platform::RegistryKey key;
  EXPECT_EQ(platform::RegOpenKey(machine, "SOFTWARE\\Microsoft\\Other", key), platform::kErrorSuccess);
  EXPECT_EQ(platform::RegOpenKey(machine, "SOFTWARE\\Microsoft\\Plus!", key), platform::kErrorFileNotFound);
}

}  // namespace
}  // namespace vexa::scheduler
