// The agent runtime over real sessions talking to a scripted model on loopback: the registry's
// refusals, the turn frame the session task puts around each message, the event log the front
// end reads back, and the profile arbitration with workflow runs.

#include "desktop/services/agent/agent_runtime.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "app/tests/agent_fixture.hpp"
#include "app/tests/app_db.hpp"
#include "storage/browser_endpoints.hpp"
#include "support/eventually.hpp"

namespace brindlecrest::desktop::services {
namespace {

namespace agent = app::agent;
namespace ev = agent::ev;
using agent::AgentState;
using agent::testing::Protocol;
using agent::testing::Reply;
using agent::testing::ScriptedModel;
using agent::testing::SeenRequest;
using agent::testing::Step;
using agent::testing::say;
using namespace std::chrono_literals;

// What the front end received, in order.
class FrontEnd {
 public:
  // The callback holds a plain `this`, so this object must outlive whatever emits into it.
  // Sessions emit from the runtime's threads while the test reads, hence the lock.
  AgentEventEmitter emitter() {
    return [this](const dto::AgentEventEnvelope& e) {
      std::lock_guard lock(mu_);
      got_.push_back(e);
      cv_.notify_all();
    };
  }
  // Waits (bounded) until `done` holds for what arrived.
  bool wait(const std::function<bool(const std::vector<dto::AgentEventEnvelope>&)>& done) {
    std::unique_lock lock(mu_);
    // `done` runs with the mutex held, so it must work on the list it is given; calling events()
    // from it would lock the same mutex twice. The 60 seconds are only a ceiling, and false means
    // they ran out.
    return cv_.wait_for(lock, 60s, [&] { return done(got_); });
  }
  std::vector<dto::AgentEventEnvelope> events() {
    // The answer is a copy, so a test can walk it while sessions go on emitting.
    std::lock_guard lock(mu_);
    return got_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<dto::AgentEventEnvelope> got_;
};

template <class T>
std::size_t count_of(const std::vector<dto::AgentEventEnvelope>& events) {
  std::size_t n = 0;
  for (const auto& e : events) n += std::holds_alternative<T>(e.event);
  return n;
}
// Counts how often the state was reported, not whether it is the current one. With `times` 2, Idle
// holds from its second report on, even if the session has gone back to Thinking since.
bool reached(const std::vector<dto::AgentEventEnvelope>& events, AgentState state, std::size_t times = 1) {
  std::size_t n = 0;
  for (const auto& e : events)
    if (const auto* s = std::get_if<ev::State>(&e.event); s && s->state == state) ++n;
  return n >= times;
}
// The event types as the front end reads them, "state:<name>" for states, streamed pieces once.
std::string shape(const std::vector<dto::AgentEventEnvelope>& events) {
  // Session ids and numbers are dropped here, because the shared helper takes bare events.
  std::vector<agent::AgentEvent> plain;
  for (const auto& e : events) plain.push_back({e.event});
  return agent::testing::shape(plain);
}

// For a turn that must still be running when the test acts on it: the answer does not finish by
// itself, so the turn lasts until it is stopped or cancelled.
Step endless() {
  return [](const SeenRequest&) { return Reply{.text = "working ", .endless = true}; };
}

// A page that is always there, or a browser that has gone before the turn.
class FakeBrowser final : public agent::AgentBrowser {
 public:
  // Written by a test while no turn is running and read by the next turn's reattach, which is why
  // it needs no lock.
  std::optional<agent::AgentError> attach_error;
  boost::asio::awaitable<agent::AgentResult<void>> reattach() override {
    if (attach_error) co_return core::Err(*attach_error);
    co_return core::Ok;
  }
  void detach() override {}
  // Nothing here cancels the token, so the page does not count as lost in the middle of a turn.
  std::optional<core::async::CancellationToken> page_token() override { return token_; }
  boost::asio::awaitable<agent::AgentError> page_lost_error() override { co_return agent::AgentError::page_closed(); }
  boost::asio::awaitable<agent::AgentResult<browser::page_snapshot::PageSnapshot>> snapshot() override {
    browser::page_snapshot::PageSnapshot s;
    s.url = "https://shop.example/cart";
    s.title = "Cart";
    // The page-view test looks for this sentence in the first request to the model.
    s.text = "Your cart holds 3 items";
    co_return s;
  }
  boost::asio::awaitable<agent::AgentResult<std::vector<agent::HeldNavigation>>> navigate(std::string,
                                                                                          agent::NavigationPolicy) override {
    co_return core::Err(agent::AgentError::browser("unused"));
  }
  boost::asio::awaitable<agent::AgentResult<std::vector<agent::HeldNavigation>>> click(proto::NodeKind::Click,
                                                                                       agent::NavigationPolicy) override {
    co_return core::Err(agent::AgentError::browser("unused"));
  }
  boost::asio::awaitable<agent::AgentResult<void>> type_text(std::optional<proto::SelectorConfig>, std::string) override {
    co_return unused();
  }
  boost::asio::awaitable<agent::AgentResult<void>> hover(proto::SelectorConfig) override { co_return unused(); }
  boost::asio::awaitable<agent::AgentResult<void>> scroll(double) override { co_return unused(); }
  boost::asio::awaitable<agent::AgentResult<void>> wait_for() override { co_return core::Ok; }

 private:
  // An error and not Ok, so a test that reaches one of these actions by mistake does not see it
  // succeed.
  static agent::AgentResult<void> unused() { return core::Err(agent::AgentError::browser("unused")); }
  core::async::CancellationToken token_;
};

// The application's data with one profile in it.
class OneProfile final : public agent::AgentAppData {
 public:
  boost::asio::awaitable<agent::AgentResult<std::vector<agent::ProfileRow>>> list_profiles() override {
    // The name serves as a marker: it appears in no message of the test, so finding it in a model
    // request shows that the row went through the tool.
    co_return std::vector<agent::ProfileRow>{{"p-77", "Marketplace seller", "", true, false}};
  }
  boost::asio::awaitable<agent::AgentResult<std::vector<agent::WorkflowRow>>> list_workflows() override {
    co_return std::vector<agent::WorkflowRow>{};
  }
  boost::asio::awaitable<agent::AgentResult<std::optional<proto::WorkflowDefinition>>> read_workflow(std::string) override {
    co_return std::optional<proto::WorkflowDefinition>{};
  }
  boost::asio::awaitable<agent::AgentResult<std::vector<agent::RunRow>>> list_recent_runs(std::uint32_t) override {
    co_return std::vector<agent::RunRow>{};
  }
  boost::asio::awaitable<agent::AgentResult<std::optional<agent::diagnose::FailedRun>>> explain_run(std::string) override {
    co_return std::optional<agent::diagnose::FailedRun>{};
  }
};

// Runs real sessions against a scripted model. All sessions emit into the one FrontEnd, so the
// helpers below pick out a single session's events by its id before they judge them.
class AgentRuntimeTest : public ::testing::Test {
 protected:
  // The runtime and the test share one set of reservations, so a test can play the workflow's part
  // by reserving a profile itself.
  AgentRuntimeTest() { runtime = AgentRuntime::create({db.db, reservations}); }

  std::string start(std::optional<std::string> profile = std::nullopt,
                    std::shared_ptr<agent::AgentBrowser> browser = nullptr,
                    std::shared_ptr<agent::AgentAppData> host = nullptr) {
    AgentSessionStart s;
    s.client = model.client();
    s.browser = std::move(browser);
    s.host = std::move(host);
    s.config.language = "English";
    s.profile_id = std::move(profile);
    s.emit = front.emitter();
    // A flush interval of 5 ms lets even a short scripted answer reach the front end in more than
    // one piece.
    s.tune = [](agent::AgentSession& session) { session.flush_interval = 5ms; };
    auto dto = runtime->start_session(rt, std::move(s));
    // A fatal assertion needs a function that returns nothing, so a refused start is recorded as a
    // failure here and the caller gets an empty id.
    EXPECT_TRUE(dto) << (dto ? "" : dto.error().text);
    return dto ? dto->session_id : "";
  }
  std::vector<dto::AgentEventEnvelope> of(const std::string& id) {
    std::vector<dto::AgentEventEnvelope> out;
    // events() returns a copy that lives as long as the loop, so moving out of it leaves the front
    // end's own list whole.
    for (auto& e : front.events())
      if (e.session_id == id) out.push_back(std::move(e));
    return out;
  }
  bool wait_state(const std::string& id, AgentState state, std::size_t times = 1) {
    // Filters the list it is handed instead of calling of(), which would lock the front end's
    // mutex again while wait holds it. The filter runs anew for each wake-up.
    return front.wait([&](const auto& all) {
      std::vector<dto::AgentEventEnvelope> mine;
      for (const auto& e : all)
        if (e.session_id == id) mine.push_back(e);
      return reached(mine, state, times);
    });
  }
  // For conditions that one state cannot express. TurnEnded comes before the closing Idle, so a
  // test that reads the settled session waits for both.
  bool wait_events(const std::string& id, std::function<bool(const std::vector<dto::AgentEventEnvelope>&)> done) {
    return front.wait([&](const auto& all) {
      std::vector<dto::AgentEventEnvelope> mine;
      for (const auto& e : all)
        if (e.session_id == id) mine.push_back(e);
      return done(mine);
    });
  }
  // The result tells whether the runtime took the message, not how the turn went; that is learned
  // from the events.
  auto message(const std::string& id, std::string text) {
    return runtime->send(id, agent::SessionCommand::message(std::move(text)));
  }
  std::optional<std::string> driver_of(const std::string& profile) {
    auto e = storage::browser_endpoints::lookup(db.db, profile);
    // A failed lookup, a missing row and a row without a driver all come out as nullopt.
    return e && *e ? (*e)->driver : std::nullopt;
  }

  // What the sessions' tasks call into outlives the runtime's threads (members end in reverse).
  ScriptedModel model{Protocol::OpenAi};
  FrontEnd front;
  core::async::Runtime rt{{.worker_threads = 2, .blocking_threads = 2}};
  app::testing::AppDb db;
  std::shared_ptr<app::WorkflowReservations> reservations = app::WorkflowReservations::create();
  std::shared_ptr<AgentRuntime> runtime;
};

TEST_F(AgentRuntimeTest, TurnIsFramedNumberedAndLoggedWithStreamedTextJoined) {
  model.script({say("Hello from the model, in several streamed pieces.", 10, 5)});
  const std::string id = start();
  ASSERT_TRUE(message(id, "hi there"));
  ASSERT_TRUE(wait_events(id, [](const auto& e) { return count_of<ev::TurnEnded>(e) == 1 && reached(e, AgentState::Idle); }));
  const auto got = of(id);
  const std::string frame = shape(got);
  // The beginning and the end are checked apart, which leaves the middle open to whatever states
  // and streamed pieces the answer brings.
  EXPECT_EQ(frame.rfind("user_message turn_started state:thinking ", 0), 0u) << frame;
  EXPECT_TRUE(frame.ends_with(" assistant_message turn_ended state:idle")) << frame;
  // Each event sent to the front end has a number of its own, from 1 and without a gap, streamed
  // pieces included.
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].seq, i + 1);
  // The closing Idle is the last event, so the turn's end is the one before it.
  const auto* ended = std::get_if<ev::TurnEnded>(&got[got.size() - 2].event);
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->outcome, agent::TurnOutcome::Completed);
  EXPECT_EQ(ended->turn_id.size(), 36u);

  // The log keeps one entry for the streamed answer, carrying all of it, under the first number.
  auto snap = runtime->get_session(id);
  ASSERT_TRUE(snap);
  EXPECT_EQ(snap->session.state, AgentState::Idle);
  // At least one piece must have come, or the sum below, which counts one joined entry, would not
  // hold.
  ASSERT_GE(count_of<ev::AnswerDelta>(got), 1u);
  EXPECT_EQ(count_of<ev::AnswerDelta>(snap->events), 1u);
  // All the pieces become one entry and the other events stay: 12 events with 4 pieces among them
  // would leave 12 - 4 + 1 = 9 entries.
  EXPECT_EQ(snap->events.size(), got.size() - count_of<ev::AnswerDelta>(got) + 1);
  for (const auto& e : snap->events) {
    if (const auto* d = std::get_if<ev::AnswerDelta>(&e.event)) {
      EXPECT_EQ(d->text, "Hello from the model, in several streamed pieces.");
      EXPECT_EQ(d->start_offset, 0u);
    }
  }
}

TEST(AgentSessionLog, JoinsPiecesOfOneModelCallAndKeepsTheNewestTwoThousand) {
  AgentSessionLog log;
  auto delta = [](std::string call, std::uint64_t at, std::string text) {
    return agent::AgentEvent{ev::AnswerDelta{"t", std::move(call), at, std::move(text)}};
  };
  // Both pieces belong to call c1 and follow each other, so the log joins them under number 1,
  // while the returned copies keep the numbers 1 and 2.
  auto first = log.record("s", delta("c1", 0, "Hel"));
  auto second = log.record("s", delta("c1", 3, "lo"));
  EXPECT_EQ(first.seq, 1u);
  EXPECT_EQ(second.seq, 2u);
  EXPECT_EQ(std::get<ev::AnswerDelta>(second.event).start_offset, 3u);  // the front end gets it as it came
  (void)log.record("s", agent::AgentEvent{ev::ReasoningDelta{"t", "c1", 0, "hmm"}});
  (void)log.record("s", delta("c1", 5, "!"));  // after another kind: a new entry
  (void)log.record("s", delta("c2", 0, "Next"));
  // Five records give four entries: the joined "Hello", the reasoning piece, the "!" of c1 and the
  // "Next" of c2. Joining looks only at the newest entry, so the "!" does not go back to "Hello".
  ASSERT_EQ(log.events.size(), 4u);
  EXPECT_EQ(std::get<ev::AnswerDelta>(log.events[0].event).text, "Hello");
  EXPECT_EQ(log.events[0].seq, 1u);
  // The "!" came in with offset 5, but its entry in the log is expected to start at 0.
  EXPECT_EQ(std::get<ev::AnswerDelta>(log.events[2].event).start_offset, 0u);

  AgentSessionLog full;
  for (int i = 0; i < 2001; ++i) (void)full.record("s", agent::AgentEvent{ev::UserMessage{std::to_string(i)}});
  // The messages are numbered 1 to 2001 and 2000 are kept, so number 1 has gone and the oldest
  // left is 2. Dropping an entry does not renumber the others.
  ASSERT_EQ(full.events.size(), 2000u);
  EXPECT_EQ(full.events.front().seq, 2u);

  // A state of work keeps the turn flag; idle, a final state and a turn's end clear it.
  AgentSessionLog flags;
  flags.turn_active = true;
  (void)flags.record("s", agent::AgentEvent{ev::State{AgentState::Thinking}});
  EXPECT_TRUE(flags.turn_active);
  (void)flags.record("s", agent::AgentEvent{ev::TurnEnded{"t", agent::TurnOutcome::Failed, 0}});
  EXPECT_FALSE(flags.turn_active);
  // Being busy depends on the state as well as on the flag. Between a turn's end and the Idle that
  // follows it the flag is already clear, yet the session still counts as busy.
  EXPECT_TRUE(flags.is_busy());  // still thinking
}

TEST_F(AgentRuntimeTest, StopTurnEndsItStoppedAndTheSessionTakesTheNextMessage) {
  model.script({endless(), say("Second answer.")});
  const std::string id = start();
  ASSERT_TRUE(message(id, "first"));
  // Asked for but not yet reported: a second message is refused at once, and so is a mode change.
  auto again = message(id, "second");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text, "agent_turn_active");
  // Waiting for the reported state makes sure the mode change and the stop below meet a turn that
  // is really running.
  ASSERT_TRUE(wait_state(id, AgentState::Thinking));
  auto mode = runtime->set_mode(id, agent::AutonomyMode::Auto);
  ASSERT_FALSE(mode);
  EXPECT_EQ(mode.error().text, "agent_turn_active");

  ASSERT_TRUE(runtime->stop_turn(id));
  ASSERT_TRUE(wait_state(id, AgentState::Idle));
  auto got = of(id);
  const std::string s = shape(got);
  // A stop shows as a failed turn followed by its end. The kind Cancelled and the outcome Stopped,
  // checked below, are what set it apart from a real failure.
  EXPECT_NE(s.find("turn_failed turn_ended state:idle"), std::string::npos) << s;
  for (const auto& e : got) {
    if (const auto* f = std::get_if<ev::TurnFailed>(&e.event)) EXPECT_EQ(f->failure.kind, agent::AgentTurnErrorKind::Cancelled);
    if (const auto* t = std::get_if<ev::TurnEnded>(&e.event)) EXPECT_EQ(t->outcome, agent::TurnOutcome::Stopped);
  }

  ASSERT_TRUE(runtime->stop_turn(id));  // idle: changes nothing
  ASSERT_TRUE(message(id, "second"));
  // The stopped turn has already left one Idle in the list, so a second one is asked for; the old
  // report would satisfy a wait for one at once.
  ASSERT_TRUE(wait_events(id, [](const auto& e) { return count_of<ev::TurnEnded>(e) == 2 && reached(e, AgentState::Idle, 2); }));
  EXPECT_EQ(runtime->get_session(id)->session.state, AgentState::Idle);
}

TEST_F(AgentRuntimeTest, SessionLimitAndOneSessionPerProfile) {
  // No reply is scripted, because no session in this test gets as far as asking the model.
  model.script({});
  std::vector<std::string> ids;
  // Four sessions that were never sent a message already fill the limit, so it counts open
  // sessions and not just busy ones.
  for (int i = 0; i < 4; ++i) ids.push_back(start("p" + std::to_string(i)));
  AgentSessionStart fifth;
  fifth.client = model.client();
  auto refused = runtime->start_session(rt, std::move(fifth));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, AgentRuntimeError::Kind::Conflict);
  EXPECT_EQ(refused.error().text, "At most 4 agent sessions can run at the same time.");

  ASSERT_TRUE(runtime->cancel_session(ids[0]));
  // The cancel only asks for the end. The place and the profile are free once the session has
  // settled, so the next start has to wait for the final state.
  ASSERT_TRUE(wait_state(ids[0], AgentState::Cancelled));
  // A cancelled, settled session neither counts nor holds its profile.
  const std::string again = start("p0");
  EXPECT_FALSE(again.empty());

  AgentSessionStart twin;
  twin.client = model.client();
  twin.profile_id = "p1";
  // Takes `again` out of the count, so that the refusal below is about profile p1, which ids[1]
  // still holds, and not about the limit of four.
  ASSERT_TRUE(runtime->cancel_session(again));
  auto taken = runtime->start_session(rt, std::move(twin));
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().text, "An agent session is already using profile 'p1'.");

  // The cancelled session stays listed, oldest first, with its events; a closed one is gone.
  auto listed = runtime->list_sessions();
  // Four sessions from the loop and `again` make five; the two refused starts left no entry.
  ASSERT_EQ(listed.size(), 5u);
  EXPECT_EQ(listed[0].session_id, ids[0]);
  EXPECT_EQ(listed[0].state, AgentState::Cancelled);
  auto ended = message(ids[0], "hello");
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error().text, "The agent session has ended");
  // An ended session refuses a change of settings as it refuses a message, while ids[1], still
  // open, takes it.
  EXPECT_FALSE(runtime->set_show_thinking(ids[0], true));
  EXPECT_TRUE(runtime->set_show_thinking(ids[1], false));
  EXPECT_FALSE(runtime->get_session(ids[1])->session.show_thinking);
  ASSERT_TRUE(runtime->close_session(ids[0]));
  auto gone = runtime->get_session(ids[0]);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().kind, AgentRuntimeError::Kind::NotFound);
  EXPECT_EQ(gone.error().text, "Agent session '" + ids[0] + "' not found");
  EXPECT_EQ(runtime->list_sessions().size(), 4u);
}

TEST_F(AgentRuntimeTest, KeepsTheTenNewestEndedSessions) {
  model.script({});
  std::vector<std::string> ids;
  for (int i = 0; i < 12; ++i) {
    ids.push_back(start());
    ASSERT_TRUE(runtime->cancel_session(ids.back()));
    // Each session has settled before the next one starts, so the limit of four is not met and the
    // sessions end in the order they were started.
    ASSERT_TRUE(wait_state(ids.back(), AgentState::Cancelled));
  }
  const std::string fresh = start();
  auto listed = runtime->list_sessions();
  // Of the 12 ended sessions the two oldest have gone, and the open one is not counted among the
  // ten: 10 + 1 = 11, with ids[2] now first.
  ASSERT_EQ(listed.size(), 11u);
  for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(listed[i].session_id, ids[i + 2]);
  EXPECT_EQ(listed[10].session_id, fresh);
}

TEST_F(AgentRuntimeTest, ModeChangeWhileIdleReachesTheNextTurnWithoutAnEvent) {
  model.script({say("ok")});
  const std::string id = start();
  // The caller gets the changed session as the answer, so no event is needed to announce the new
  // mode.
  auto changed = runtime->set_mode(id, agent::AutonomyMode::Auto);
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->mode, agent::AutonomyMode::Auto);
  ASSERT_TRUE(runtime->send(id, agent::SessionCommand::approve(7)));  // no question open: dropped
  ASSERT_TRUE(message(id, "go"));
  ASSERT_TRUE(wait_events(id, [](const auto& e) { return count_of<ev::TurnEnded>(e) == 1 && reached(e, AgentState::Idle); }));
  EXPECT_EQ(shape(of(id)).rfind("user_message", 0), 0u);  // nothing before the message
  EXPECT_EQ(runtime->get_session(id)->session.mode, agent::AutonomyMode::Auto);
}

TEST_F(AgentRuntimeTest, FirstMessageCarriesThePageViewAndALostBrowserFailsOnlyThatTurn) {
  model.script({say("I see the cart."), say("Still here.")});
  auto browser = std::make_shared<FakeBrowser>();
  const std::string id = start("p1", browser);
  ASSERT_TRUE(message(id, "what is on the page?"));
  ASSERT_TRUE(wait_state(id, AgentState::Idle));
  ASSERT_TRUE(message(id, "and now?"));
  // Asks for the second Idle, since the first turn's report is still in the list.
  ASSERT_TRUE(wait_state(id, AgentState::Idle, 2));
  auto seen = model.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_NE(seen[0].all_text().find("what is on the page?\n\nThe browser is showing this page:\n"), std::string::npos);
  EXPECT_NE(seen[0].all_text().find("Your cart holds 3 items"), std::string::npos);
  const std::string second = seen[1].all_text();
  // Looks for the view right behind the new message and not for the view alone, because the second
  // request can still carry the first message, with its view, as earlier conversation.
  EXPECT_EQ(second.find("and now?\n\nThe browser is showing this page:"), std::string::npos);

  browser->attach_error = agent::AgentError::profile_stopped();
  ASSERT_TRUE(message(id, "still there?"));
  ASSERT_TRUE(wait_events(id, [](const auto& e) { return count_of<ev::TurnEnded>(e) == 3; }));
  auto got = of(id);
  const std::string s = shape(got);
  // No thinking state stands between the turn's start and its failure: the reattach failed before
  // the model was to be asked. rfind is used because two completed turns come before this one.
  EXPECT_NE(s.rfind("user_message turn_started turn_failed turn_ended"), std::string::npos) << s;
  // Searched from the back, so the failure found is that of the newest turn.
  for (auto it = got.rbegin(); it != got.rend(); ++it) {
    if (const auto* f = std::get_if<ev::TurnFailed>(&it->event)) {
      EXPECT_EQ(f->failure.kind, agent::AgentTurnErrorKind::ProfileStopped);
      break;
    }
  }
  EXPECT_EQ(model.requests(), 2u);  // the model was not asked
  EXPECT_EQ(runtime->get_session(id)->session.state, AgentState::Idle);
}

TEST_F(AgentRuntimeTest, TheSessionReadsTheApplicationsDataThroughItsHost) {
  // The first reply is a tool call and the second the final answer, so a single turn makes two
  // requests, and the tool's result can only be in the second.
  model.script({agent::testing::call("list_profiles", "{}"), say("You have one profile.")});
  const std::string id = start(std::nullopt, nullptr, std::make_shared<OneProfile>());
  ASSERT_TRUE(message(id, "which profiles do I have?"));
  ASSERT_TRUE(wait_events(id, [](const auto& e) { return count_of<ev::TurnEnded>(e) == 1 && reached(e, AgentState::Idle); }));
  auto seen = model.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_NE(seen[1].all_text().find("Marketplace seller"), std::string::npos) << "the tool's answer reached the model";
}

TEST_F(AgentRuntimeTest, WorkflowReservationAndAgentSessionsKeepOffEachOther) {
  // The driver mark belongs to the profile's endpoint row, so without a published row driver_of
  // would find nothing later on.
  ASSERT_TRUE(storage::browser_endpoints::publish(db.db, "p1", 9222, 100u));
  // The endless reply is meant for `busy` further down: the message to the first session is
  // refused before it reaches the model, so it uses up no reply.
  model.script({endless(), say("done")});
  const std::string id = start("p1");

  // An idle session lets a workflow reserve the profile, and then refuses messages.
  {
    // `held` keeps the reservation to the end of this block, and the start of `busy` after it
    // depends on the release.
    auto held = reservations->reserve("p1");
    ASSERT_TRUE(held);
    auto refused = message(id, "go");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text, "agent_profile_reserved");
    // A reservation also keeps out a second workflow, with the same text that a refused session
    // start gets below.
    auto second = reservations->reserve("p1");
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().display(), "workflow_profile_active");
    AgentSessionStart other;
    other.client = model.client();
    other.profile_id = "p1";
    ASSERT_TRUE(runtime->cancel_session(id));
    // Once the agent's own session has settled it no longer holds p1, so the refusal that follows
    // can only come from the reservation.
    ASSERT_TRUE(wait_state(id, AgentState::Cancelled));
    auto blocked = runtime->start_session(rt, std::move(other));
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().text, "workflow_profile_active");
  }

  // A busy session keeps the workflow off and marks the browser as the agent's.
  const std::string busy = start("p1");
  ASSERT_TRUE(message(busy, "go"));
  ASSERT_TRUE(wait_state(busy, AgentState::Thinking));
  EXPECT_EQ(driver_of("p1"), "agent");
  auto refused = reservations->reserve("p1");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "agent_session_active");

  // The update restart's cancel counts the busy sessions only.
  const std::string idle = start();
  EXPECT_EQ(runtime->cancel_all_sessions(), 1u);
  ASSERT_TRUE(wait_state(busy, AgentState::Cancelled));
  // No further wait comes before this check, so the mark must already be gone when the final state
  // is reported.
  EXPECT_EQ(driver_of("p1"), std::nullopt);
  EXPECT_EQ(runtime->get_session(idle)->session.state, AgentState::Idle);
  auto cancelled = of(busy);
  EXPECT_EQ(count_of<ev::Error>(cancelled), 0u);  // a cancel is no error
  // With the agent's session settled the profile can be reserved again.
  EXPECT_TRUE(reservations->reserve("p1"));
}

// The application's end: every session, busy or idle, has emitted its final state when the
// agent step returns, and nothing reaches the front end afterwards (the shell goes next).
TEST_F(AgentRuntimeTest, EndingAllSessionsEmitsEveryFinalStateBeforeItReturns) {
  model.script({endless()});
  const std::string id = start();
  const std::string idle = start();
  ASSERT_TRUE(message(id, "go"));
  ASSERT_TRUE(wait_state(id, AgentState::Thinking));
  EXPECT_EQ(runtime->busy_sessions().size(), 1u);
  // The 30 seconds are a ceiling for sessions that do not settle, not a wait that is always
  // served.
  auto ending = runtime->end_all_sessions(std::chrono::steady_clock::now() + 30s);
  auto ended = rt.block_on(std::move(ending));
  ASSERT_TRUE(ended);
  // Only the busy session is counted; the idle one is ended too, as the last check on it shows.
  EXPECT_EQ(*ended, 1u);
  // Once it returns the final states are already recorded and emitted.
  EXPECT_EQ(runtime->get_session(id)->session.state, AgentState::Cancelled);
  EXPECT_TRUE(runtime->busy_sessions().empty());
  const std::string s = shape(of(id));
  EXPECT_NE(s.find("turn_failed turn_ended state:cancelled"), std::string::npos) << s;
  EXPECT_TRUE(reached(of(idle), AgentState::Cancelled)) << shape(of(idle));

  // A session that comes after, and its end, reach the log but not the front end.
  const std::size_t emitted = front.events().size();
  const std::string late = start();
  ASSERT_TRUE(runtime->cancel_session(late));
  // Polls the runtime's own record, because the front end is no longer told: waiting on it would
  // run into the 60-second ceiling.
  ASSERT_TRUE(brindlecrest::testing::eventually([&] { return runtime->get_session(late)->session.state == AgentState::Cancelled; }));
  // The runtime and then its threads are gone before the events are counted, so no task is left
  // that could emit after the comparison.
  runtime.reset();
  rt.shutdown();
  EXPECT_EQ(front.events().size(), emitted);
}

}  // namespace
}  // namespace brindlecrest::desktop::services
