#pragma once

// A scripted DevTools browser for the guard's tests, over the client's loopback fake peer.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "browser/cdp/cdp_client.hpp"
#include "browser/cdp/json_support.hpp"
#include "browser/cdp/tests/fake_devtools.hpp"
#include "browser/cdp/tests/run_support.hpp"

namespace brindlecrest::browser::guard::testing {

struct SentCommand {
  std::string method;
  std::string session_id;
  std::string params;  // compact JSON
};

// Answers every command with {} unless a rule gives a result or an error for its method.
class FakeBrowser {
 public:
  struct Answer {
    std::optional<std::string> result;  // compact JSON of "result"
    std::optional<std::pair<int, std::string>> error;
    std::vector<std::string> send_first;  // frames sent before the reply
    std::vector<std::string> then_send;   // frames sent after the reply
    bool silent = false;                  // no reply at all
  };
  using Rule = std::function<std::optional<Answer>(const SentCommand&, int nth)>;

  FakeBrowser() {
    peer.set_responder([this](const std::string& frame) { return respond(frame); });
  }

  void on(Rule rule) {
    std::lock_guard lock(mu_);
    rules_.push_back(std::move(rule));
  }
  std::vector<SentCommand> sent() const {
    std::lock_guard lock(mu_);
    return sent_;
  }
  std::vector<std::string> methods(std::string_view session = "*") const {
    std::vector<std::string> out;
    for (const auto& c : sent()) {
      if (session == "*" || c.session_id == session) out.push_back(c.method);
    }
    return out;
  }

 private:
  std::vector<std::string> respond(const std::string& frame) {
    auto msg = cdp::parse_json_text(frame);
    if (!msg) return {};
    auto id = cdp::u64_of(msg->find("id"));
    const std::string* method = cdp::string_of(msg->find("method"));
    const std::string* session = cdp::string_of(msg->find("sessionId"));
    const cdp::Json* params = msg->find("params");
    SentCommand cmd{method ? *method : "", session ? *session : "", params ? cdp::write_compact(*params) : "{}"};
    std::optional<Answer> answer;
    {
      std::lock_guard lock(mu_);
      sent_.push_back(cmd);
      int nth = counts_[cmd.method]++;
      for (auto& rule : rules_) {
        answer = rule(cmd, nth);
        if (answer) break;
      }
    }
    Answer a = answer.value_or(Answer{});
    std::vector<std::string> out = a.send_first;
    if (!a.silent && id) {
      std::string reply = "{\"id\":" + std::to_string(*id);
      if (!cmd.session_id.empty()) reply += ",\"sessionId\":\"" + cmd.session_id + "\"";
      if (a.error) {
        reply +=
            ",\"error\":{\"code\":" + std::to_string(a.error->first) + ",\"message\":\"" + a.error->second + "\"}}";
      } else {
        reply += ",\"result\":" + a.result.value_or("{}") + "}";
      }
      out.push_back(std::move(reply));
    }
    for (auto& f : a.then_send) out.push_back(f);
    return out;
  }

  mutable std::mutex mu_;
  std::vector<Rule> rules_;
  std::vector<SentCommand> sent_;
  std::map<std::string, int> counts_;

 public:
  // Last, so that it is stopped first: its thread answers from the rules and records above, and
  // a guard that gave up may still have commands on the way.
  cdp::testing::FakeDevTools peer;
};

inline FakeBrowser::Rule fail_method(std::string method, int code, std::string message) {
  return [=](const SentCommand& c, int) -> std::optional<FakeBrowser::Answer> {
    if (c.method != method) return std::nullopt;
    FakeBrowser::Answer a;
    a.error = std::make_pair(code, message);
    return a;
  };
}

inline std::string attached_event(const std::string& session, const std::string& target, const std::string& type,
                                  const std::string& url, bool waiting) {
  return "{\"method\":\"Target.attachedToTarget\",\"params\":{\"sessionId\":\"" + session +
         "\",\"targetInfo\":{\"targetId\":\"" + target + "\",\"type\":\"" + type + "\",\"url\":\"" + url +
         "\"},\"waitingForDebugger\":" + (waiting ? "true" : "false") + "}}";
}

// A client of the fake browser; null, with a failed expectation, when it cannot connect.
inline std::shared_ptr<cdp::CdpClient> connect(FakeBrowser& fake, cdp::ClientOptions options = {}) {
  auto r = cdp::testing::run(cdp::CdpClient::connect(fake.peer.ws_url(), options));
  EXPECT_TRUE(r.has_value());
  return r ? *r : nullptr;
}

}  // namespace brindlecrest::browser::guard::testing
