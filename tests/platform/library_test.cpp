/*
 * Loads a real shared library, three paths that hold none and a bare file name, and checks the
 * error code, the loaded state and the procedure lookup that follow.
 */
#include "platform/library.h"

#include "support/testsupport.h"

namespace vexa::platform {
namespace {

using vexa::test::WriteFile;

TEST(Library, LoadsALibraryAndFindsItsProcedures) {
  Library library;
  ASSERT_EQ(library.Load(VEXA_TEST_AGENT), kErrorSuccess) << library.LoadFailure();
  EXPECT_TRUE(library.IsLoaded());
  EXPECT_NE(library.Procedure("System_Agent_Detect"), nullptr);
  EXPECT_EQ(library.Procedure("System_Agent_Nothing"), nullptr);
  // The target of a move takes over the loaded library and the source reports nothing loaded, so a
  // single object is left to free it.
  Library moved = std::move(library);
  EXPECT_FALSE(library.IsLoaded());
  EXPECT_NE(moved.Procedure("System_Agent_Detect"), nullptr);
  moved.Free();
  EXPECT_FALSE(moved.IsLoaded());
  EXPECT_EQ(moved.Procedure("System_Agent_Detect"), nullptr);
}

TEST(Library, ALibraryThatCannotBeLoadedIsAbsent) {
  vexa::test::TempDir temp;
  WriteFile(temp / "text.so", "not a library\n");
  // A missing file, a text file and a directory must all give the same error code.
  for (const std::string& path : {(temp / "missing.so").string(), (temp / "text.so").string(), temp.str()}) {
    SCOPED_TRACE(path);
    Library library;
    EXPECT_EQ(library.Load(path), kErrorModuleNotFound);
    EXPECT_FALSE(library.IsLoaded());
    EXPECT_FALSE(library.LoadFailure().empty());
  }
}

TEST(Library, ABareNameIsNeverSearchedFor) {
  Library library;
  EXPECT_EQ(library.Load("libc.so.6"), kErrorInvalidName);
  EXPECT_FALSE(library.IsLoaded());
}

}  // namespace
}  // namespace vexa::platform
