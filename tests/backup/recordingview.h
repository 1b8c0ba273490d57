// A RunView that records what a run shows and answers questions from a script.
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "backup/runview.h"

namespace vexa::test {
using backup::MessageBoxRequest;
using backup::QuitChoice;
using backup::Reply;
using backup::RunView;
}  // namespace vexa::test

namespace vexa::test {

// Turns what a run shows into a list of tagged strings that a test can read back. The run reports
// through the overridden methods, which put a prefix such as "job: " before the text and hand it
// to Record, while Events, Saw and Summary give the test its view of the result. Questions are
// recorded first and then answered from the front of replies. One mutex guards the events, the
// summary and the taking of replies, so a test may look while a run on another thread still
// reports.
class RecordingView : public RunView {
 public:
  void SetCurrentJob(std::string_view text) override { Record("job: " + std::string(text)); }
  void SetCurrentPath(std::string_view text) override { Record("path: " + std::string(text)); }
  void AppendResultLine(std::string_view text) override { Record("result: " + std::string(text)); }
  Reply ShowMessageBox(const MessageBoxRequest& request) override {
    Record("box: " + request.caption);
    return NextReply();
  }
  Reply ShowDiskChangeDialog(std::string_view text) override {
    Record("disk: " + std::string(text));
    return NextReply();
  }
  void ReportLogFailure(std::string_view text) override { Record("log failure: " + std::string(text)); }
  void ErrorLogged(std::string_view line) override { Record("error: " + std::string(line)); }
  void SetElapsedTime(std::string_view text) override { Record("elapsed: " + std::string(text)); }
  void ShowAbortPending() override { Record("abort pending"); }
  // Record takes mutex_ itself and std::mutex is not recursive, so the lock for summary_ may be
  // taken only after Record has returned.
  void RunFinished(const backup::RunOutcome& outcome) override {
    Record("finished: " + std::string(StatusText(outcome.end)));
    std::lock_guard lock(mutex_);
    summary_ = outcome.summary;
  }
  QuitChoice WaitForQuit() override {
    Record("wait for quit");
    return quitChoice;
  }

  std::vector<std::string> Events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // Compares whole strings, prefix included: "abort pending" matches, a bare job text does not.
  bool Saw(std::string_view event) {
    std::lock_guard lock(mutex_);
    for (const auto& e : events_) {
      if (e == event) return true;
    }
    return false;
  }
  std::string Summary() {
    std::lock_guard lock(mutex_);
    return summary_;
  }

  std::deque<Reply> replies;  // answers to give, first first; Ok when empty
  QuitChoice quitChoice = QuitChoice::Quit;

 private:
  void Record(std::string event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
  }
  Reply NextReply() {
    std::lock_guard lock(mutex_);
    if (replies.empty()) return {};
    Reply reply = replies.front();
    replies.pop_front();
    return reply;
  }

  std::mutex mutex_;
  std::vector<std::string> events_;
  std::string summary_;
};

}  // namespace vexa::test
