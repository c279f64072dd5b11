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
#include "desktop/services/profiles/profile_fields.hpp"
#include "desktop/embedded/embedded_files.hpp"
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
    EXPECT_TRUE(s) << (s ? "" : s.error().display());
    if (!s) return;
    state = *s;
    HeadlessOptions options;
    options.assets = embedded::embedded_files();
    options.announce = [this](const std::string& a) { address = a; };
    shell.emplace(runtime, std::move(options));
    dispatcher.emplace(commands::command_table(), ipc::CommandContext{shared_services(state), &*shell, "main", &runtime});
    auto started = shell->start(*dispatcher);
    EXPECT_TRUE(started) << (started ? "" : started.error().display());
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

TEST_F(BridgeCommands, HostileProfileFieldsAreRefusedNamingTheField) {
  ASSERT_TRUE(client);
  const std::string mib(1u << 20, 'x');
  std::string many_tags = "[";
  std::string tag_cell;
  for (int i = 0; i < 10000; ++i) {
    many_tags += (i ? ",\"t" : "\"t") + std::to_string(i) + "\"";
    tag_cell += (i ? ",t" : "t") + std::to_string(i);
  }
  many_tags += "]";
  const auto create = [](const std::string& fields) { return R"({"req":{"name":"New",)" + fields + "}}"; };
  const auto proxy = [&](const std::string& host, const std::string& rest = "") {
    return create(R"("proxy":{"protocol":"http","host":)" + str(host) + R"(,"port":8080)" + rest + "}");
  };
  const struct {
    const char* what;
    std::string args;
    std::string details;
  } kCreates[] = {
      {"a 10,000-character name", R"({"req":{"name":)" + str(std::string(10000, 'n')) + "}}",
       "Profile name must be at most 128 characters"},
      {"a 1 MiB name", R"({"req":{"name":)" + str(mib) + "}}", "Profile name must be at most 128 characters"},
      {"NUL in the name", R"({"req":{"name":"a\u0000b"}})", "Profile name must not contain control characters"},
      {"CR LF in the name", R"({"req":{"name":"a\r\nb"}})", "Profile name must not contain control characters"},
      {"an escape sequence in the name", R"({"req":{"name":"\u001b[31mred"}})",
       "Profile name must not contain control characters"},
      {"a C1 control in the name", R"({"req":{"name":"a\u0085b"}})",
       "Profile name must not contain control characters"},
      {"a 1 MiB group", create(R"("group_name":)" + str(mib)), "Group name must be at most 128 characters"},
      {"a line break in the group", create(R"("group_name":"g\nh")"),
       "Group name must not contain control characters"},
      {"1 MiB of notes", create(R"("notes":)" + str(mib)), "Notes must be at most 10000 characters"},
      {"NUL in the notes", create(R"("notes":"one\u0000two")"),
       "Notes must not contain control characters other than line breaks and tabs"},
      {"10,000 tags", create(R"("tags":)" + many_tags), "A profile can have at most 100 tags"},
      {"a long tag", create(R"("tags":["ok",)" + str(std::string(65, 't')) + "]"),
       "Each tag must be at most 64 characters"},
      {"an escape in a tag", create(R"("tags":["a\u001bb"])"), "Each tag must not contain control characters"},
      {"a 1 MiB browser version", create(R"("chrome_version":)" + str(mib)),
       "Browser version must be at most 32 characters"},
      {"CR LF in the policy", create(R"("execution_policy":"STRICT\r\nX")"),
       "Execution policy must not contain control characters"},
      {"a 1 MiB workflow", create(R"("assigned_workflow_id":)" + str(mib)),
       "Assigned workflow must be at most 128 characters"},
      {"a 5,000-character start address", create(R"("start_url":)" + str("https://a.test/" + std::string(5000, 'p'))),
       "Start URL must be at most 4096 characters"},
      {"a 1 MiB system", create(R"("os_platform":)" + str(mib)), "Operating system must be at most 64 characters"},
      {"an escaped line break in the proxy host", proxy("h%0d%0a"), "Invalid proxy host 'h%0d%0a'"},
      {"a port in the proxy host", proxy("10.0.0.1:8080"), "Invalid proxy host '10.0.0.1:8080'"},
      {"a 300-character proxy host", proxy(std::string(300, 'h')), "Proxy host must be at most 253 characters"},
      {"CR LF in the proxy user", proxy("h", R"(,"username":"u\r\nX-Injected: 1")"),
       "Proxy username must not contain control characters"},
      {"a line break in the proxy password", proxy("h", R"(,"password":"p\nq")"),
       "Proxy password must not contain control characters"},
      {"a 256-byte proxy password", proxy("h", R"(,"password":)" + str(std::string(256, 'p'))),
       "Proxy password must be at most 255 bytes"},
      {"an unknown proxy type", create(R"("proxy":{"protocol":"ftp","host":"h","port":21})"),
       "Unsupported proxy protocol 'ftp': use http, https or socks5"},
      {"proxy port 0", create(R"("proxy":{"protocol":"http","host":"h","port":0})"),
       "Proxy port must be between 1 and 65535"},
  };
  for (const auto& c : kCreates) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(error_details("create_profile", c.args), c.details);
  }
  EXPECT_EQ(profile_count(), 0u);

  // What a person does type is kept: line breaks and tabs in notes, any script, the longest name.
  const std::string longest(services::kMaxProfileNameChars, 'L');
  auto [made, made_json] =
      call("create_profile", R"({"req":{"name":"Ünïcode ✓ base","notes":"line 1\r\nline 2\tend","tags":["ä"],)"
                             R"("proxy":{"protocol":"socks5","host":"[::1]","port":1080,"username":"u","password":"p"}}})");
  ASSERT_TRUE(made) << made_json;
  const std::string id(core::json::parse(made_json)->get_string("id").value_or(""));
  EXPECT_TRUE(call("create_profile", R"({"req":{"name":)" + str(longest) + "}}").first);

  const struct {
    const char* what;
    std::string command, args, details;
  } kOthers[] = {
      {"update with a long name", "update_profile", R"({"req":{"id":")" + id + R"(","name":)" + str(mib) + "}}",
       "Profile name must be at most 128 characters"},
      {"update with NUL in the notes", "update_profile",
       R"({"req":{"id":")" + id + R"(","name":"n","notes":"\u0000"}})",
       "Notes must not contain control characters other than line breaks and tabs"},
      {"a group with NUL for many", "batch_assign_group", R"({"profileIds":[")" + id + R"("],"groupName":"g\u0000"})",
       "Group name must not contain control characters"},
      {"a 1 MiB clone pattern", "batch_clone_profiles",
       R"({"req":{"source_profile_ids":[")" + id + R"("],"copies_per_profile":1,"name_pattern":)" + str(mib) + "}}",
       "Name pattern must be at most 128 characters"},
      {"a line break in the clones' group", "batch_clone_profiles",
       R"({"req":{"source_profile_ids":[")" + id + R"("],"copies_per_profile":1,"target_group":"a\nb"}})",
       "Group name must not contain control characters"},
  };
  for (const auto& c : kOthers) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(error_details(c.command, c.args), c.details);
  }

  // An import names each row that cannot be stored, and stores the rest.
  auto [imported, import_json] = call(
      "batch_import_profiles",
      R"({"rows":[{"name":"I1","user_agent":)" + str(mib) + R"(},{"name":"I2","tags":)" + str(tag_cell) +
          R"(},{"name":"I3","proxy_str":"http://h%0d%0a:80"},{"name":"I4","proxy_str":"http://u%0d%0a:p@h:80"},)"
          R"({"name":"I5","proxy_str":"h:80:user:pa\rss"},{"name":"I6","group_name":"x\u0000"},)"
          R"({"name":"I7","proxy_str":"socks5://u:p@10.0.0.2:1080","tags":"a;b"}]})");
  ASSERT_TRUE(imported) << import_json.substr(0, 300);
  auto summary = core::json::parse(import_json);
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->get_u64("total_imported"), 1u);
  EXPECT_EQ(core::json::write_compact((*summary)["error_messages"]),
            R"(["Row 1 (I1): User agent must be at most 512 characters",)"
            R"("Row 2 (I2): A profile can have at most 100 tags",)"
            R"("Row 3 (I3): invalid proxy: Invalid proxy host 'h%0d%0a'",)"
            R"("Row 4 (I4): Proxy username must not contain control characters",)"
            R"("Row 5 (I5): Proxy password must not contain control characters",)"
            R"("Row 6 (I6): Group name must not contain control characters"])");
  EXPECT_EQ(profile_count(), 3u);
}

TEST_F(BridgeCommands, StopAndStartRefuseWhatTheyCannotRunWithoutAWord) {
  ASSERT_TRUE(client);
  // A name of dots only is no profile's folder: refused before anything is touched or told.
  const auto refused = exchange({testing::BridgeClient::invoke_frame(1, "stop_profile", R"({"profileId":"..."})"),
                                 testing::BridgeClient::invoke_frame(2, "stop_profile", R"({"profileId":"...."})")},
                               {1, 2});
  ASSERT_EQ(refused.size(), 2u);
  for (const auto& [i, dots] : {std::pair{0, "..."}, std::pair{1, "...."}}) {
    EXPECT_EQ(refused[i].get_string("kind"), "reply");
    EXPECT_EQ(core::json::write_compact(refused[i]["error"]),
              R"({"code":"InvalidInput","details":"Artifact sandbox violation: Invalid profile_id ')" +
                  std::string(dots) + R"(': path traversal detected"})");
  }
  // A plain id that never ran is still told to the front end as idle.
  const auto stopped =
      exchange({testing::BridgeClient::invoke_frame(3, "stop_profile", R"({"profileId":"p1"})")}, {3});
  ASSERT_EQ(stopped.size(), 2u);
  EXPECT_EQ(core::json::write_compact(stopped[0]),
            R"({"event":"profile:status-changed","kind":"event","payload":{"profile_id":"p1","reason":"stopped",)"
            R"("status":"IDLE"}})");
  EXPECT_EQ(stopped[1]["error"].get_string("code"), "Conflict");

  EXPECT_EQ(error_details("start_profile", R"({"profileId":"p1","mode":"firefox","customUrl":null})"),
            "Unsupported mode: firefox. Must be 'chrome' or 'light'");
}

}  // namespace
}  // namespace brindlecrest::desktop
