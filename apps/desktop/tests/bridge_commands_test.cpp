// Calls as a page makes them, through the headless shell's bridge into the real dispatcher and
// commands on a state over a temp data folder: frames written by hand, replies and events read
// as the front end reads them.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/secrets.hpp"
#include "bridge_client_support.hpp"
#include "core/async/runtime.hpp"
#include "core/json/value.hpp"
#include "desktop/commands/table.hpp"
#include "desktop/ipc/dispatcher.hpp"
#include "desktop/shell/headless_shell.hpp"
#include "desktop/state/app_state.hpp"
#include "support/temp_dir.hpp"

namespace brindlecrest::desktop {
namespace {

using core::json::Value;

// A JSON string literal of `text`.
std::string str(std::string_view text) {
  std::string out;
  core::json::append_string(out, text);
  return out;
}

class BridgeCommands : public ::testing::Test {
 protected:
  BridgeCommands() {
    (void)app::install_secret_codec();  // as start-up does before the state is built
    auto s = AppState::create(dir.path());
    EXPECT_TRUE(s) << (s ? "" : s.error());
    if (!s) return;
    state = *s;
    HeadlessOptions options;
    options.announce = [this](const std::string& a) { address = a; };
    shell.emplace(runtime, std::move(options));
    dispatcher.emplace(commands::command_table(), ipc::CommandContext{state, &*shell, "main", &runtime});
    auto started = shell->start(*dispatcher);
    EXPECT_TRUE(started) << (started ? "" : started.error());
    auto c = testing::BridgeClient::connect({testing::port_of(address), "/bridge?token=" + testing::token_of(address),
                                             shell->bridge()->origin()});
    EXPECT_TRUE(c) << "refused with status " << (c ? 0 : c.error());
    if (c) client = std::move(c).value();
  }
  ~BridgeCommands() override {
    client.reset();
    if (shell) {
      shell->request_exit(0);
      (void)shell->run();
    }
    // Every call was answered: nothing still runs that reaches the shell. Its signal handlers
    // live on the runtime and go before it.
    shell.reset();
    runtime.shutdown();
    state.reset();
  }

  // Sends the frames and waits for a reply under each of `ids`, then makes a call of its own
  // (calls run side by side: only then has everything the frames caused been sent); every frame
  // that came before that call's reply.
  std::vector<Value> exchange(const std::vector<std::string>& frames, std::set<std::uint64_t> ids) {
    for (const auto& f : frames) client->send(f);
    constexpr std::uint64_t kLast = 999999;
    std::vector<Value> out;
    bool last_sent = false;
    for (;;) {
      if (ids.empty() && !last_sent) {
        client->send(testing::BridgeClient::invoke_frame(kLast, "auth_get_state", "{}"));
        last_sent = true;
      }
      auto frame = client->read();
      if (!frame) {
        ADD_FAILURE() << "the bridge went quiet";
        return out;
      }
      auto v = core::json::parse(*frame);
      if (!v) {
        ADD_FAILURE() << "not JSON: " << *frame;
        continue;
      }
      if (v->get_string("kind") == "reply") {
        const auto id = v->get_u64("id").value_or(0);
        if (id == kLast) return out;
        ids.erase(id);
      }
      out.push_back(std::move(v).value());
    }
  }

  // One call and its reply: the reply's data or error as compact JSON, and whether it was ok.
  std::pair<bool, std::string> call(const std::string& command, const std::string& args) {
    auto reply = client->invoke(++next_id, command, args);
    if (!reply) return {false, "(no reply)"};
    const bool ok = reply->get_bool("ok").value_or(false);
    return {ok, core::json::write_compact((*reply)[ok ? "data" : "error"])};
  }
  std::string error_details(const std::string& command, const std::string& args) {
    auto [ok, json] = call(command, args);
    EXPECT_FALSE(ok) << command << ": " << json;
    auto v = core::json::parse(json);
    return v ? std::string(v->get_string("details").value_or(json)) : json;
  }
  std::uint64_t profile_count() {
    auto [ok, json] = call("list_profiles", R"({"query":{"page":1,"limit":10}})");
    auto v = core::json::parse(json);
    return ok && v ? v->get_u64("total").value_or(0) : 0;
  }

  brindlecrest::testing::TempDir dir;
  core::async::Runtime runtime{{.worker_threads = 2, .blocking_threads = 2}};
  std::shared_ptr<AppState> state;
  std::optional<HeadlessShell> shell;
  std::optional<ipc::Dispatcher> dispatcher;
  std::string address;
  std::unique_ptr<testing::BridgeClient> client;
  std::uint64_t next_id = 0;
};

TEST_F(BridgeCommands, EveryCallWithAReadableIdIsAnsweredOnceWhateverItsArgumentsHold) {
  ASSERT_TRUE(client);
  const std::string not_json = "are not JSON: ";
  const struct {
    std::string frame;
    bool ok;
    std::string details;  // a part of the error's text
  } kCases[] = {
      // What a page's JSON.stringify makes of a string cut inside a surrogate pair.
      {R"({"kind":"invoke","id":1,"cmd":"create_profile","args":{"req":{"name":"\ud800"}}})", false,
       "the arguments of command `create_profile` " + not_json + "unexpected end of hex escape"},
      {R"({"kind":"invoke","id":2,"cmd":"create_profile","args":{"req":{"name":"n","notes":"a\udc00b"}}})", false,
       not_json + "lone leading surrogate in hex escape"},
      {R"({"kind":"invoke","id":3,"cmd":"update_profile","args":{"req":{"id":"x","name":"\ud83d\u0041"}}})", false,
       not_json + "lone leading surrogate in hex escape"},
      {R"({"kind":"invoke","id":4,"cmd":"get_profile","args":{"profileId":"\ud800"}})", false, not_json},
      {R"({"kind":"invoke","id":5,"cmd":"batch_import_profiles","args":{"rows":[{"name":"\udfff"}]}})", false,
       not_json},
      // Numbers beyond the floats.
      {R"({"kind":"invoke","id":6,"cmd":"list_profiles","args":{"query":{"page":1,"limit":1e400}}})", false,
       not_json + "number out of range"},
      {R"({"args":{"query":{"page":-1e400,"limit":1}},"kind":"invoke","cmd":"list_profiles","id":7})", false,
       not_json + "number out of range"},
      // A command name or kind that does not read: answered under the id all the same.
      {R"({"kind":"invoke","id":8,"cmd":"get_\ud800","args":{}})", false,
       "the frame does not read: unexpected end of hex escape at line 1 column 41"},
      {R"({"kind":"\udc00","id":9,"cmd":"auth_get_state"})", false,
       "the frame does not read: lone leading surrogate in hex escape"},
      // What no command reads stays unread.
      {R"({"kind":"invoke","id":10,"cmd":"auth_get_state","args":{"x":"\ud800","n":1e400}})", true, ""},
      {R"({"kind":"invoke","id":11,"cmd":"auth_get_state","args":{},"trace":["\udc00",-1e999]})", true, ""},
  };
  std::vector<std::string> frames;
  for (const auto& c : kCases) frames.push_back(c.frame);
  // Without a readable id there is no call to answer: an error frame, as before.
  frames.push_back(R"({"kind":"invoke","id":1e400,"cmd":"auth_get_state"})");
  frames.push_back(R"({"kind":"invoke","id":12,"cmd":"auth_get_state","args":{"x":"\ud800})");

  std::set<std::uint64_t> ids;
  for (std::uint64_t id = 1; id <= std::size(kCases); ++id) ids.insert(id);
  const auto got = exchange(frames, ids);
  std::map<std::uint64_t, std::vector<Value>> replies;
  std::vector<std::string> errors;
  for (const auto& v : got) {
    if (v.get_string("kind") == "reply") replies[v.get_u64("id").value_or(0)].push_back(v);
    else if (v.get_string("kind") == "error") errors.emplace_back(v.get_string("message").value_or(""));
  }
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    const auto& c = kCases[i];
    SCOPED_TRACE(c.frame);
    const auto& answers = replies[i + 1];
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].get_bool("ok"), c.ok);
    if (!c.ok) {
      EXPECT_EQ(answers[0]["error"].get_string("code"), "InvalidInput");
      EXPECT_NE(answers[0]["error"].get_string("details").value_or("").find(c.details), std::string::npos)
          << core::json::write_compact(answers[0]);
    }
  }
  EXPECT_EQ(replies.size(), std::size(kCases));
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0], "the frame does not read: number out of range at line 1 column 27");
  EXPECT_EQ(errors[1], "the frame does not read: EOF while parsing a string at line 1 column 68");
  EXPECT_EQ(profile_count(), 0u);
}

}  // namespace
}  // namespace brindlecrest::desktop
