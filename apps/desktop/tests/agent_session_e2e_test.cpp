// The agent from the front end's side of the headless bridge, on a profile running the real
// browser and a scripted language model on loopback: a session on the profile streams its
// events, asks before opening a local page and goes on once approved; a stopped profile ends the
// running turn with an error; the application's end ends a running turn and saves the profile.

#include <gtest/gtest.h>

#include <csignal>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/database_open.hpp"
#include "app/secrets.hpp"
#include "app/tests/agent_fixture.hpp"
#include "bridge_client_support.hpp"
#include "browser/launch/identity.hpp"
#include "core/json/value.hpp"
#include "desktop/state/app_state.hpp"
#include "desktop_process.hpp"
#include "platform/app_paths.hpp"
#include "storage/profile_repo.hpp"
#include "storage/settings_repo.hpp"
#include "support/chromium.hpp"
#include "support/loopback_http.hpp"
#include "support/temp_dir.hpp"

namespace brindlecrest::desktop {
namespace {

namespace fs = std::filesystem;
using app::agent::testing::Protocol;
using app::agent::testing::Reply;
using app::agent::testing::ScriptedModel;
using app::agent::testing::SeenRequest;
using brindlecrest::testing::LoopbackHttpServer;
using core::json::Value;
using desktop::testing::BridgeClient;
using desktop::testing::kExe;
using desktop::testing::Process;

// An upper bound, not a delay: a wait returns as soon as its condition holds. It is long because
// real browsers start and stop within it.
constexpr auto kWait = std::chrono::seconds(90);

// The front end: calls, and every "agent:event" payload that arrives meanwhile.
class FrontEnd : public desktop::testing::FrontEndSession {
 public:
  explicit FrontEnd(const std::string& address) : FrontEndSession(address, kWait) {}

  // Reads (bounded) until an event of the session satisfies `done`; that event, or null.
  Value until(const std::function<bool(const Value& event)>& done, std::chrono::seconds bound = kWait) {
    // The search begins at `seen_`, so an event that arrived during an earlier call is still
    // found, while one already matched is not found again. A match at index 3 moves `seen_` to 4,
    // and the events skipped on the way are passed over for good. If the time runs out, `seen_`
    // stays put and the next wait looks at the same events again. The predicate gets the inner
    // `event`, but the whole payload is returned.
    std::optional<Value> found;
    (void)FrontEndSession::until(
        [&] {
          for (std::size_t i = seen_; i < events_.size() && !found; ++i)
            if (done(events_[i]["event"])) {
              seen_ = i + 1;
              found = events_[i];
            }
          return found.has_value();
        },
        bound);
    return found ? std::move(*found) : Value();
  }
  // Holds all agent events so far, including those `until` passed over. Later reads can add to the
  // vector, so a reference to an element should not be kept across them.
  const std::vector<Value>& events() const { return events_; }

 private:
  // Other events of the application are dropped here, so positions in `events_` count agent events
  // only. The check of the sequence numbers relies on this.
  void on_event(const std::string& name, const Value& payload) override {
    if (name == "agent:event") events_.push_back(payload);
  }

  std::vector<Value> events_;
  // Index of the first event that `until` has not consumed yet. It moves only on a match.
  std::size_t seen_ = 0;
};

// Joins the log files in whatever order the folder lists them, so positions compare reliably only
// within one file. A missing folder gives an empty text, because the error goes to `ec` instead of
// being thrown.
std::string logs_of(const fs::path& data) {
  std::string out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(data / "logs", ec)) {
    std::ifstream in(e.path());
    out.append(std::istreambuf_iterator<char>(in), {});
  }
  return out;
}

// Compact JSON lets a test compare a whole value with one string. A command that returns nothing
// then reads as `null`.
std::string error_of(const Value& reply) { return core::json::write_compact(reply["error"]); }
std::string data_of(const Value& reply) { return core::json::write_compact(reply["data"]); }

// The predicate keeps its own copy of the string, so it may outlive the argument it was made from.
auto of_type(std::string type) {
  return [type](const Value& e) { return e.get_string("type") == type; };
}
// The type is compared as well, so that only an event reporting a change of state can match.
auto state_is(std::string state) {
  return [state](const Value& e) { return e.get_string("type") == "state" && e.get_string("state") == state; };
}

// Gives a test its own data folder, application process, model and shop. The order of the setup is
// fixed: the folder is seeded while nothing else has it open, then the application starts on it,
// then the front end connects and saves the provider through it.
class AgentSessionE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kExe) GTEST_SKIP() << "the executable is not part of this build";
    chrome = brindlecrest::testing::chromium_binary();
    if (!chrome) GTEST_SKIP() << "no browser binary";
    seed();
    // The application is given the very browser that was found here. The empty display variables
    // keep it from using the desktop of whoever runs the test.
    std::vector<std::pair<std::string, std::string>> env = {
        {"BRINDLECREST_CHROME_BIN", chrome->string()}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}};
    // Chromium refuses to start as root with its sandbox on, which is common in containers.
    if (brindlecrest::testing::running_as_root()) env.emplace_back("BRINDLECREST_FORCE_NO_SANDBOX", "1");
    app = std::make_unique<Process>(std::vector<std::string>{"--headless", "--data-dir", data().string(), "--port", "0"},
                                    env);
    auto line = app->line_with("Open http://127.0.0.1:");
    ASSERT_TRUE(line) << "the application announced no address: " << app->errors();
    front = std::make_unique<FrontEnd>(line->substr(line->find("http://")));
    ASSERT_TRUE(front->connected());
    const auto p = model.provider();
    const Value saved = front->call(
        "save_ai_provider", R"({"input":{"id":null,"name":"Scripted","provider_type":"openai","api_endpoint":")" +
                                p.api_endpoint + R"(","api_key":")" + p.api_key +
                                R"(","default_model":"scripted-model","is_enabled":true,"is_default":true}})");
    ASSERT_EQ(saved.get_bool("ok"), true) << error_of(saved);
  }

  fs::path data() const { return temp / "data"; }

  void seed() {
    fs::create_directories(data());
    app::install_secret_codec();
    auto db = app::open_database(platform::AppPaths(data()));
    ASSERT_TRUE(db) << db.error().display();
    proto::AppSettings settings;
    // Free memory cannot fall below 0 and processor load cannot reach 101 percent, so a busy test
    // machine does not cross either limit.
    settings.min_available_ram_mb = 0;
    settings.max_cpu_percent = 101.0f;
    ASSERT_TRUE(storage::SettingsRepository(*db).save_app_settings(settings));
    storage::ProfileRecord p;
    p.id = "shop";
    p.name = "Shop";
    p.fingerprint = browser::launch::generate_fingerprint(0x5eed'0048'0000ULL, "Windows", 120);
    p.fingerprint->timezone_id = "UTC";
    p.created_at = p.updated_at = 1;
    ASSERT_TRUE(storage::ProfileRepository(*db).save_profiles({p}));
  }

  // Starts the profile on the shop's first page and a session on it; the session's id.
  std::string session_on_shop() {
    // The profile has to run before a session can be started on it. Failures are reported with
    // EXPECT because the function returns a value; the identifier is then empty, which the tests
    // check for.
    const Value started =
        front->call("start_profile", R"({"profileId":"shop","mode":"chrome","customUrl":")" + shop.url("/") + R"("})");
    EXPECT_EQ(started.get_bool("ok"), true) << error_of(started);
    const Value session = front->call(
        "agent_start_session", R"({"request":{"profile_id":"shop","mode":"ask_each_step","language":"en"}})");
    EXPECT_EQ(session.get_bool("ok"), true) << error_of(session);
    return std::string(session["data"].get_string("session_id").value_or(""));
  }

  std::optional<fs::path> chrome;
  brindlecrest::testing::TempDir temp;
  ScriptedModel model{Protocol::OpenAi};
  // The two pages have different headings, so the text in a model request tells which page was
  // shown. A path other than `/next.html` gets the first page.
  LoopbackHttpServer shop{[](const std::string& req) -> LoopbackHttpServer::Response {
    if (LoopbackHttpServer::is_get(req, "/next.html"))
      return {.body = "<html><title>Next</title><body><h1>The next page</h1></body></html>"};
    return {.body = "<html><title>Shop</title><body><h1>Welcome to the shop</h1></body></html>"};
  }};
  // Declared after the folder and the two servers, and so destroyed before them: the process does
  // not outlive what it talks to. The front end, declared last, goes first.
  std::unique_ptr<Process> app;
  std::unique_ptr<FrontEnd> front;
};

// Follows one turn from message to answer: the model asks to navigate, the session holds the step
// until it is approved, and the tool's result goes back to the model, which then ends the turn
// with text. The stream seen on the way is finally compared with the stored log.
TEST_F(AgentSessionE2e, ASessionOnARunningProfileAsksBeforeActingAndStreamsNumberedEvents) {
  const std::string next = shop.url("/next.html");
  // One function answers one model request, in order: the first calls the tool, the second gives
  // the closing text.
  model.script({[next](const SeenRequest&) {
                  return Reply{.calls = {{"call-1", "navigate", R"({"url":")" + next + R"("})"}}};
                },
                [](const SeenRequest&) { return Reply{.text = "The next page is open."}; }});
  const std::string id = session_on_shop();
  ASSERT_EQ(id.size(), 36u);

  // One session per profile.
  const Value twice = front->call("agent_start_session",
                                  R"({"request":{"profile_id":"shop","mode":"auto","language":"en"}})");
  EXPECT_EQ(error_of(twice), R"({"code":"Conflict","details":"An agent session is already using profile 'shop'."})");
  const Value listed = front->call("agent_list_sessions", "{}");
  ASSERT_TRUE(listed["data"].if_array() && listed["data"].if_array()->size() == 1) << data_of(listed);
  const Value& only = listed["data"].if_array()->front();
  EXPECT_EQ(only.get_string("session_id"), id);
  EXPECT_EQ(only.get_string("profile_id"), "shop");
  EXPECT_EQ(only.get_string("mode"), "ask_each_step");
  EXPECT_EQ(only.get_string("state"), "idle");
  EXPECT_EQ(only.get_bool("show_thinking"), true);

  EXPECT_EQ(data_of(front->call("agent_send_message", R"({"sessionId":")" + id + R"(","text":"  open the next page  "})")),
            "null");
  const Value ask = front->until(of_type("approval_needed"));
  ASSERT_FALSE(ask.is_null()) << "no approval was asked";
  const std::uint64_t request = ask["event"].get_u64("request_id").value_or(0);
  // The malformed answer must be refused without using up the question, since the approval sent
  // next still has to be accepted.
  EXPECT_EQ(front->call("agent_respond", R"({"sessionId":")" + id + R"(","requestId":-1,"approve":true})")
                .get_bool("ok"),
            false);
  EXPECT_EQ(data_of(front->call("agent_respond", R"({"sessionId":")" + id + R"(","requestId":)" +
                                                     std::to_string(request) + R"(,"approve":true,"value":null})")),
            "null");
  // The waits must follow the order in which the session reports, `turn_ended` and then `idle`,
  // because a search starts after the previous match.
  const Value ended = front->until(of_type("turn_ended"));
  ASSERT_FALSE(ended.is_null());
  EXPECT_EQ(ended["event"].get_string("outcome"), "completed");
  ASSERT_FALSE(front->until(state_is("idle")).is_null());

  // Numbered from 1 without gaps, in the order the session reported them.
  const auto& events = front->events();
  for (std::size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].get_string("session_id"), id);
    // The event at index 0 carries number 1. A lost, repeated or reordered event would break the
    // match from there on.
    EXPECT_EQ(events[i].get_u64("seq"), i + 1);
  }
  EXPECT_EQ(events.front()["event"].get_string("type"), "user_message");
  // The message was sent with two blanks on either side, so this also shows the trimming.
  EXPECT_EQ(events.front()["event"].get_string("text"), "open the next page");
  auto seen = model.seen();
  // One request led to the tool call and one carried its result.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_NE(seen[0].all_text().find("Welcome to the shop"), std::string::npos) << "the first message shows the page";
  EXPECT_NE(seen[1].all_text().find("The next page"), std::string::npos) << "the tool's result shows the new page";

  // Read back, the session holds the same events (streamed text joined per model call).
  const Value snap = front->call("agent_get_session", R"({"sessionId":")" + id + R"("})");
  ASSERT_EQ(snap.get_bool("ok"), true) << error_of(snap);
  EXPECT_EQ(snap["data"]["session"].get_string("state"), "idle");
  // Answer pieces are left out on both sides, as they arrive singly but are read back joined. What
  // remains is compared as whole payloads, so the sequence numbers have to agree too.
  std::vector<std::string> streamed, logged;
  for (const auto& e : events)
    if (e["event"].get_string("type") != "answer_delta") streamed.push_back(core::json::write_compact(e));
  for (const auto& e : *snap["data"]["events"].if_array())
    if (e["event"].get_string("type") != "answer_delta") logged.push_back(core::json::write_compact(e));
  EXPECT_EQ(streamed, logged);

  const Value closed = front->call("agent_close_session", R"({"sessionId":")" + id + R"("})");
  EXPECT_EQ(data_of(closed), "null");
  EXPECT_EQ(error_of(front->call("agent_get_session", R"({"sessionId":")" + id + R"("})")),
            R"({"code":"NotFound","details":"Agent session ')" + id + R"(' not found"})");
}

// The model's reply never finishes by itself, so the turn can end only because the profile is
// stopped.
TEST_F(AgentSessionE2e, StoppingTheProfileMidTurnEndsTheTurnWithAnError) {
  model.script({[](const SeenRequest&) { return Reply{.text = "thinking ", .endless = true}; }});
  const std::string id = session_on_shop();
  ASSERT_FALSE(id.empty());
  ASSERT_EQ(data_of(front->call("agent_send_message", R"({"sessionId":")" + id + R"(","text":"wait for me"})")), "null");
  // Without this wait the profile could be stopped before the turn is under way.
  ASSERT_FALSE(front->until(state_is("thinking")).is_null());
  const Value stopped = front->call("stop_profile", R"({"profileId":"shop"})");
  ASSERT_EQ(stopped.get_bool("ok"), true) << error_of(stopped);

  const Value failed = front->until(of_type("turn_failed"));
  ASSERT_FALSE(failed.is_null()) << "the turn did not end";
  const std::string kind(failed["event"]["failure"].get_string("kind").value_or(""));
  // The stop of the profile and the loss of its page happen close together, and either may be
  // noticed first.
  EXPECT_TRUE(kind == "profile_stopped" || kind == "page_closed") << kind;
  // The failure is reported before the end of the turn, whose outcome is then `stopped` and not
  // `completed`.
  const Value ended = front->until(of_type("turn_ended"));
  EXPECT_EQ(ended["event"].get_string("outcome"), "stopped");
  ASSERT_FALSE(front->until(state_is("idle")).is_null());
  // The session stays, usable once the profile runs again.
  EXPECT_EQ(front->call("agent_get_session", R"({"sessionId":")" + id + R"("})")["data"]["session"].get_string("state"),
            "idle");
}

// Two sessions are open when the application is told to end: an idle one without a profile and a
// busy one whose reply never finishes. Both must be cancelled, and the exit must still be orderly
// enough to save the profile.
TEST_F(AgentSessionE2e, TheApplicationsEndEndsARunningTurnAndSavesTheProfile) {
  model.script({[](const SeenRequest&) { return Reply{.text = "thinking ", .endless = true}; }});
  const Value idle = front->call("agent_start_session", R"({"request":{"profile_id":"  ","mode":"auto","language":"en"}})");
  ASSERT_EQ(idle.get_bool("ok"), true) << error_of(idle);
  const std::string idle_id(idle["data"].get_string("session_id").value_or(""));
  const std::string id = session_on_shop();
  ASSERT_FALSE(id.empty());
  ASSERT_EQ(data_of(front->call("agent_send_message", R"({"sessionId":")" + id + R"(","text":"keep going"})")), "null");
  ASSERT_FALSE(front->until(state_is("thinking")).is_null());

  // The result 0 only says that the signal was sent; the application's reaction is checked below.
  ASSERT_EQ(::kill(app->pid(), SIGTERM), 0);
  // Both sessions' ends reach the front end: the bridge closes after the last event.
  auto cancelled = [&](const std::string& session) {
    // Searches from the first event and leaves `seen_` alone, so the two sessions may end in
    // either order.
    for (const auto& e : front->events())
      if (e.get_string("session_id") == session && state_is("cancelled")(e["event"])) return true;
    return false;
  };
  // The base class's wait is named explicitly, because `FrontEnd` has an `until` of its own that
  // hides it and that consumes events as it matches.
  EXPECT_TRUE(front->FrontEndSession::until([&] { return cancelled(id) && cancelled(idle_id); }, std::chrono::seconds(60)))
      << "the busy session's end " << (cancelled(id) ? "came" : "did not come") << ", the idle one's "
      << (cancelled(idle_id) ? "came" : "did not come");
  // The logs and the data folder are read only after the process has exited, when it has finished
  // writing them.
  EXPECT_EQ(app->wait(std::chrono::seconds(60)), 0) << app->errors();
  // The turn was ended, and its session settled, before the browsers were closed.
  const std::string logs = logs_of(data());
  const auto ended = logs.find("Ended a running agent turn");
  ASSERT_NE(ended, std::string::npos) << logs.substr(logs.size() > 4000 ? logs.size() - 4000 : 0);
  // Cuts out the log entry from the phrase to the end of its line. If no newline follows, the
  // length is larger than the text and `substr` stops at its end.
  const std::string line = logs.substr(ended, logs.find('\n', ended) - ended);
  // The entry must name the busy session, not the idle one, which had no turn to end.
  EXPECT_NE(line.find(id), std::string::npos) << line;
  EXPECT_NE(line.find("true"), std::string::npos) << line;
  const auto closed = logs.find("Graceful shutdown complete.");
  EXPECT_NE(closed, std::string::npos);

  // Opens the folder anew, so the saved profile is read from disk and not from the application's
  // memory.
  auto state = AppState::create(data());
  ASSERT_TRUE(state) << state.error();
  EXPECT_TRUE((*state)->snapshots()->load_active_manifest("shop")) << "the profile was not saved";
}

}  // namespace
}  // namespace brindlecrest::desktop
