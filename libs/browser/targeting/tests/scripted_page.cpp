/*
 * Turns the fake DevTools peer into a page that a test can script. The constructor installs a
 * responder that parses each incoming frame, logs it, asks the answer function and writes the
 * reply, and then connects a client to the peer. The responder and the accessors share the log and
 * the answer function, and both sides take mu_ before touching them.
 */
#include "browser/targeting/tests/scripted_page.hpp"

#include <stdexcept>

#include "browser/cdp/tests/run_support.hpp"

namespace brindlecrest::browser::targeting::testing {

// Runtime.evaluate nests its value, so v ends up in result.result.value of the reply frame: this
// adds the inner level and the responder the outer one.
Reply Reply::value(Json v) {
  Json inner = Json::empty_object();
  inner.set("type", Json("object"));
  inner.set("value", std::move(v));
  Json result = Json::empty_object();
  result.set("result", std::move(inner));
  return Reply{std::move(result), std::nullopt, false};
}

ScriptedPage::ScriptedPage(Answer answer, cdp::ClientOptions options) : answer_(std::move(answer)) {
  // Installed before connecting, so that commands sent while the client connects are logged and
  // answered too.
  fake_.set_responder([this](const std::string& text) {
    auto frame = core::json::parse(text);
    if (!frame) return std::vector<std::string>{};
    const auto id = frame->get_u64("id").value_or(0);
    const std::string method(frame->get_string("method").value_or(""));
    const Json* params = frame->find("params");
    const Json p = params ? *params : Json();
    Reply reply;
    {
      // The answer function runs with mu_ held, so it must not call this page's accessors: the
      // mutex is not recursive. Logging comes first, which keeps commands that get an error or no
      // answer in the log.
      std::lock_guard lock(mu_);
      sent_.push_back({method, p, std::chrono::steady_clock::now()});
      if (answer_) reply = answer_(method, p);
    }
    if (reply.silent) return std::vector<std::string>{};
    Json out = Json::empty_object();
    // The reply carries the id of its command, which is how a client matches the two.
    out.set("id", Json(id));
    if (reply.error) {
      Json error = Json::empty_object();
      error.set("code", Json(-32000));
      error.set("message", Json(*reply.error));
      out.set("error", std::move(error));
    } else {
      out.set("result", std::move(reply.result));
    }
    return std::vector<std::string>{core::json::write_compact(out)};
  });
  auto client = cdp::testing::run(cdp::CdpClient::connect(fake_.ws_url(), options));
  // Throwing here keeps a test from going on with a null client.
  if (!client) throw std::runtime_error(client.error().display());
  client_ = std::move(*client);
}

// Returns a copy, so a test can walk through it while further commands arrive.
std::vector<Sent> ScriptedPage::sent() const {
  std::lock_guard lock(mu_);
  return sent_;
}

std::vector<std::string> ScriptedPage::methods() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (const auto& s : sent_) out.push_back(s.method);
  return out;
}

std::vector<Json> ScriptedPage::params_of(const std::string& method) const {
  std::lock_guard lock(mu_);
  std::vector<Json> out;
  for (const auto& s : sent_) {
    if (s.method == method) out.push_back(s.params);
  }
  return out;
}

// Takes effect from the next command on; the log is kept.
void ScriptedPage::set_answer(Answer answer) {
  std::lock_guard lock(mu_);
  answer_ = std::move(answer);
}

void ScriptedPage::clear() {
  std::lock_guard lock(mu_);
  sent_.clear();
}

// Gives an empty string when there is no expression, so callers can search the result for any
// command.
std::string expression_of(const Json& params) { return std::string(params.get_string("expression").value_or("")); }

}  // namespace brindlecrest::browser::targeting::testing
