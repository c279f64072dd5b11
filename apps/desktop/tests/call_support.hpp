#pragma once

// Answers collected from calls handed to a dispatcher, waited for with a bound.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "desktop/ipc/call.hpp"

namespace brindlecrest::desktop::testing {

class Answers {
 public:
  ipc::Responder responder(std::string command, std::string tag = {}) {
    return ipc::Responder(std::move(command), [this, tag = std::move(tag)](ipc::Answer a) {
      std::lock_guard lock(mu_);
      got_.push_back({tag, std::move(a)});
      cv_.notify_all();
    });
  }

  ipc::Call call(std::string command, std::string args_json, std::string tag = {}) {
    ipc::Call c;
    c.command = command;
    c.payload = ipc::Payload::json(std::move(args_json));
    c.responder = responder(std::move(command), std::move(tag));
    return c;
  }

  // Waits until `n` answers have come (at most 10 s) and answers how many there are.
  std::size_t wait_for(std::size_t n) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, std::chrono::seconds(10), [&] { return got_.size() >= n; });
    return got_.size();
  }
  std::size_t count() {
    std::lock_guard lock(mu_);
    return got_.size();
  }

  struct Tagged {
    std::string tag;
    ipc::Answer answer;
  };
  std::vector<Tagged> all() {
    std::lock_guard lock(mu_);
    return got_;
  }
  ipc::Answer only() {
    auto a = all();
    return a.empty() ? ipc::Answer{false, "(no answer)"} : a.front().answer;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Tagged> got_;
};

}  // namespace brindlecrest::desktop::testing
