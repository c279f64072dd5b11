#pragma once

#include <string>

namespace brindlecrest::core::async {

// Why a task or a blocking job did not give back its value.
struct JoinError {
  enum class Kind {
    kPanicked,         // the job threw
    kCancelled,        // aborted, or dropped by a runtime that shut down
    kDeadlineElapsed,  // join_for/join_until gave up waiting; the task still runs
  };
  Kind kind = Kind::kPanicked;
  std::string message;  // the exception text for kPanicked

  bool is_panic() const { return kind == Kind::kPanicked; }
  bool is_cancelled() const { return kind == Kind::kCancelled; }
  bool is_timeout() const { return kind == Kind::kDeadlineElapsed; }

  // Display text: "task panicked: <what>", "task was cancelled" or "deadline elapsed".
  std::string display() const {
    switch (kind) {
      case Kind::kPanicked: return "task panicked: " + message;
      case Kind::kCancelled: return "task was cancelled";
      case Kind::kDeadlineElapsed: return "deadline elapsed";
    }
    return "task failed";
  }
  friend bool operator==(const JoinError&, const JoinError&) = default;
};

}  // namespace brindlecrest::core::async
