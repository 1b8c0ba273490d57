/*
 * Turns each engine call, whether a typed request or a command line, into one guarded run that
 * answers with a result code. The public overloads only prepare their inputs and hand a lambda to
 * a shared wrapper, which checks the base directory, builds the run state, invokes the lambda and
 * turns exceptions into codes and a message. The deflater, copy threads and volume answer outlive
 * a call, so later calls on the same object reuse them.
 */
#include "archiver/archiveengine.h"

#include <new>

#include "archiver/commandsplitter.h"
#include "archiver/copyworkers.h"
#include "archiver/enginemain.h"
#include "archiver/enginerequest.h"
#include "archiver/enginerun.h"
#include "zipfile/deflate.h"

namespace vexa::archiver {

ArchiveEngine::ArchiveEngine(zipfile::WarningSink warnings)
    : warnings_(std::move(warnings)), copyWorkers_(std::make_unique<CopyWorkers>()) {}

// Defined here, where Deflater and CopyWorkers are complete types, as their unique_ptr members
// need for deletion.
ArchiveEngine::~ArchiveEngine() = default;

template <typename Steps>
EngineResult ArchiveEngine::Call(const platform::Directory* base, Steps steps) {
  if (!base || !base->IsOpen()) {
    message_ = "no current directory: " + platform::DescribeError(platform::kErrorInvalidHandle);
    return EngineResult::LogicError;
  }
  // The caller's handle serves the call: one the call changes to is its own.
  const platform::BaseDirectoryScope scope(platform::BorrowedDirectory{*base});
  cause_ = platform::kErrorSuccess;
  try {
    // Created inside the try, so a failed allocation here also comes back as OutOfMemory.
    if (!deflater_) deflater_ = std::make_unique<zipfile::Deflater>();
    // Everything the call opens or allocates belongs to `run` and is released on the
    // way out, whichever way the call ends.
    EngineRun run(message_, warnings_, *deflater_, *copyWorkers_);
    run.currentVolumeQueryable = currentVolumeQueryable_;
    const EngineResult result = steps(run);
    // Skipped when steps throws: the member then keeps its earlier answer.
    currentVolumeQueryable_ = run.currentVolumeQueryable;
    return result;
  } catch (const zipfile::EngineError& error) {
    // An error without detail leaves the message as it stands.
    if (!error.detail().empty()) message_ = error.detail();
    cause_ = error.cause();
    return error.code();
  } catch (const std::bad_alloc&) {
    message_ = "out of memory";
    return zipfile::EngineResult::OutOfMemory;
  } catch (const std::exception& error) {
    message_ = error.what();
    return zipfile::EngineResult::LogicError;
  }
}

EngineResult ArchiveEngine::Run(const EngineRequest& request) {
  return Call(request.base, [&](EngineRun& run) {
    run.baseListing = request.baseListing;
    run.packThreads = request.threads;
    return RunRequest(run, request);
  });
}

EngineResult ArchiveEngine::Run(const platform::Directory& base, std::string_view commandText,
                                std::string_view excludeList, std::string_view includeList, EngineStreams streams) {
  // A text with a leading blank, such as " -r a", splits into "", "-r", "a": the empty word fills
  // the program name's place.
  return Run(base, SplitCommand(commandText), excludeList, includeList, streams);
}

EngineResult ArchiveEngine::Run(const platform::Directory& base, const std::vector<std::string>& arguments,
                                std::string_view excludeList, std::string_view includeList, EngineStreams streams) {
  return Call(&base, [&](EngineRun& run) {
    run.packThreads = packThreads_;
    run.streams = streams;
    return EngineMain(run, arguments, excludeList, includeList);
  });
}

EngineResult RunArchiveEngine(const platform::Directory& base, std::string_view commandText, std::string_view excludeList,
                              std::string_view includeList, std::string* message) {
  ArchiveEngine engine;
  const EngineResult result = engine.Run(base, commandText, excludeList, includeList);
  if (message) *message = engine.Message();
  return result;
}

}  // namespace vexa::archiver
