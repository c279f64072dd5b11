#pragma once

// A page behind the fake DevTools peer: every command is recorded with the time it arrived and
// answered by the test's function, so the order, content and pacing of what the code sends can
// be read back exactly.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "browser/cdp/cdp_client.hpp"
#include "browser/cdp/tests/fake_devtools.hpp"
#include "core/json/value.hpp"

namespace brindlecrest::browser::targeting::testing {

using Json = core::json::Value;

struct Sent {
  std::string method;
  Json params;
  std::chrono::steady_clock::time_point at;
};

// What the page answers to one command.
struct Reply {
  Json result = Json::empty_object();
  std::optional<std::string> error;  // an error reply with this message
  bool silent = false;               // no answer at all

  static Reply value(Json v);  // a "Runtime.evaluate" result carrying this value
  static Reply failure(std::string message) { return Reply{Json(), std::move(message), false}; }
};

class ScriptedPage {
 public:
  using Answer = std::function<Reply(const std::string& method, const Json& params)>;
  // Without an answer every command succeeds with an empty result.
  explicit ScriptedPage(Answer answer = {}, cdp::ClientOptions options = {});

  const std::shared_ptr<cdp::CdpClient>& client() const { return client_; }
  std::vector<Sent> sent() const;
  std::vector<std::string> methods() const;
  // The sent commands of one method, in order.
  std::vector<Json> params_of(const std::string& method) const;
  void set_answer(Answer answer);
  void clear();
  void drop_connection() { fake_.drop_connection(); }

 private:
  cdp::testing::FakeDevTools fake_;
  std::shared_ptr<cdp::CdpClient> client_;
  mutable std::mutex mu_;
  Answer answer_;
  std::vector<Sent> sent_;
};

// The expression of a "Runtime.evaluate" command.
std::string expression_of(const Json& params);

}  // namespace brindlecrest::browser::targeting::testing
