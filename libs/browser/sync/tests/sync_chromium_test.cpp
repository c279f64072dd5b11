// The synchronizer on real headless browsers: a master driven by trusted input as a person
// would drive it, and slaves that must end up where the master is.

#include <signal.h>

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "browser_driver.hpp"
#include "browser/sync/master_capture.hpp"
#include "browser/sync/session_manager.hpp"
#include "core/async/runtime.hpp"
#include "support/chromium.hpp"
#include "support/eventually.hpp"
#include "support/x_display.hpp"

namespace brindlecrest::browser::sync {
namespace {

using brindlecrest::testing::eventually;
using core::json::Value;
using proto::InputSyncMode;
using proto::SlaveActorState;
using testing::DrivenBrowser;
using testing::FixtureSite;

constexpr auto kFollow = std::chrono::seconds(20);

class StateLog {
 public:
  void note(const SlaveStateChange& change) {
    std::lock_guard lock(mu_);
    changes_.push_back(change);
  }
  bool saw(const std::string& profile, SlaveActorState state) {
    std::lock_guard lock(mu_);
    for (const auto& c : changes_)
      if (c.profile_id == profile && c.state == state) return true;
    return false;
  }
  std::string reason_of(const std::string& profile, SlaveActorState state) {
    std::lock_guard lock(mu_);
    for (const auto& c : changes_)
      if (c.profile_id == profile && c.state == state) return c.reason;
    return {};
  }

 private:
  std::mutex mu_;
  std::vector<SlaveStateChange> changes_;
};

class SyncChromium : public ::testing::Test {
 protected:
  void SetUp() override {
    BC_REQUIRE_CHROMIUM();
    for (auto* b : {&master, &slave_a, &slave_b}) {
      ASSERT_TRUE(b->ready());
      ASSERT_TRUE(b->open(site.url("/form.html")));
    }
  }
  void TearDown() override {
    if (session) session->remove_all_slaves();
    if (capture) capture->abort();
    forwarder.abort();
  }

  // Captures the master and adds the two slaves, A in Text mode and B in Physical mode.
  void start(SessionOptions options = {}) {
    auto started = runtime.block_on(MasterCapture::start(master.target()));
    ASSERT_TRUE(started && *started) << (started ? started->error().display() : "join");
    capture = std::move(**started);
    session = SessionManager::create("master", options, [this](const SlaveStateChange& c) { log.note(c); });
    session->return_focus_to(capture);
    for (auto [id, browser, mode] : {std::tuple{"a", &slave_a, InputSyncMode::Text},
                                     std::tuple{"b", &slave_b, InputSyncMode::Physical}}) {
      auto added = runtime.block_on(session->add_slave(id, browser->target(), mode));
      ASSERT_TRUE(added && *added) << (added ? added->error().display() : "join");
    }
    forwarder = testing::start_forwarding(runtime, *capture, session);
  }

  // Waits until the slave's page state reads `expected`.
  static bool follows(DrivenBrowser& slave, const std::string& expected) {
    return eventually(
        [&] {
          auto s = slave.state();
          return s && core::json::write_compact(*s) == expected;
        },
        kFollow);
  }
  std::string master_state() {
    auto s = master.state();
    return s ? core::json::write_compact(*s) : "(none)";
  }
  const proto::SlaveTelemetrySnapshot* slave_telemetry(const proto::SynchronizerTelemetrySnapshot& t,
                                                       const std::string& id) {
    for (const auto& s : t.slaves)
      if (s.profile_id == id) return &s;
    return nullptr;
  }

  core::async::Runtime runtime{{.worker_threads = 4, .blocking_threads = 4}};
  FixtureSite site;
  DrivenBrowser master{runtime};
  DrivenBrowser slave_a{runtime};
  DrivenBrowser slave_b{runtime};
  StateLog log;
  std::shared_ptr<MasterCapture> capture;
  std::shared_ptr<SessionManager> session;
  core::async::Task<void> forwarder;
};

TEST_F(SyncChromium, SlavesFollowClicksTypingAndScrolling) {
  start();
  ASSERT_TRUE(master.click("count"));
  ASSERT_TRUE(master.click("count"));
  ASSERT_TRUE(master.click("name"));
  ASSERT_TRUE(master.type("hello worlds"));
  ASSERT_TRUE(master.press("Backspace", "Backspace", 8));
  ASSERT_TRUE(master.click("notes"));
  ASSERT_TRUE(master.type("one"));
  ASSERT_TRUE(master.press("Enter", "Enter", 13));
  ASSERT_TRUE(master.type("two"));
  // On an element that takes no text, only Physical mode repeats the character keys.
  ASSERT_TRUE(master.click("pad"));
  ASSERT_TRUE(master.type("q"));
  ASSERT_TRUE(master.press("ArrowDown", "ArrowDown", 40));
  // The browser drops a wheel that comes while the key's smooth scroll still runs.
  ASSERT_TRUE(eventually([&] { return master.state()->get_u64("scrollY") == 40u; }));
  ASSERT_TRUE(master.move(200, 300));
  ASSERT_TRUE(master.wheel(200, 300, 600));
  // The wheel scrolls smoothly: the master's state is taken once it has come to rest.
  std::optional<std::uint64_t> last;
  ASSERT_TRUE(eventually(
      [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        auto now = master.state()->get_u64("scrollY");
        const bool rested = now && now == last && *now > 40;
        last = now;
        return rested;
      },
      kFollow))
      << master_state();

  const std::string expected = master_state();
  EXPECT_NE(expected.find(R"("clicks":2)"), std::string::npos) << expected;
  EXPECT_NE(expected.find(R"("name":"hello world")"), std::string::npos) << expected;
  EXPECT_NE(expected.find(R"("notes":"one\ntwo")"), std::string::npos) << expected;
  EXPECT_NE(expected.find(R"("keys":"q,ArrowDown")"), std::string::npos) << expected;
  EXPECT_TRUE(follows(slave_b, expected)) << expected << "\nphysical slave: " << core::json::write_compact(*slave_b.state());
  std::string text_expected = expected;
  text_expected.replace(text_expected.find(R"("keys":"q,ArrowDown")"), 20, R"("keys":"ArrowDown")");
  EXPECT_TRUE(follows(slave_a, text_expected)) << text_expected << "\ntext slave: " << core::json::write_compact(*slave_a.state());

  const auto t = session->telemetry();
  EXPECT_EQ(t.master_profile_id, "master");
  EXPECT_EQ(t.active_slaves_count, 2u);
  EXPECT_GE(std::stoull(t.master_sequence), 20u);
  for (const char* id : {"a", "b"}) {
    SCOPED_TRACE(id);
    const auto* s = slave_telemetry(t, id);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->state, SlaveActorState::Active);
    EXPECT_GT(s->events_replayed_count, 10u);
    EXPECT_EQ(s->events_dropped_count, 0u);
    EXPECT_EQ(s->sequence_gap_count, 0u);
    EXPECT_GT(s->cdp_latency_p50_ms, 0.0);
    EXPECT_LE(s->cdp_latency_p50_ms, s->cdp_latency_p95_ms);
    EXPECT_LE(s->cdp_latency_p95_ms, s->cdp_latency_p99_ms);
    EXPECT_EQ(std::stoull(s->last_applied_sequence), std::stoull(t.master_sequence));
  }
}

TEST_F(SyncChromium, InputInsideAFrameIsRepeatedWhereTheFrameSits) {
  const std::string loaded = R"({"clicks":0,"name":""})";
  for (auto* b : {&master, &slave_a, &slave_b}) {
    ASSERT_TRUE(b->open(site.url("/framed.html")));
    ASSERT_TRUE(follows(*b, loaded));
  }
  start();
  ASSERT_TRUE(master.click("count"));
  ASSERT_TRUE(master.click("count"));
  ASSERT_TRUE(master.click("name"));
  ASSERT_TRUE(master.type("in frame"));
  const std::string expected = R"({"clicks":2,"name":"in frame"})";
  ASSERT_TRUE(follows(master, expected)) << master_state();
  EXPECT_TRUE(follows(slave_a, expected)) << core::json::write_compact(*slave_a.state());
  EXPECT_TRUE(follows(slave_b, expected)) << core::json::write_compact(*slave_b.state());
}

TEST_F(SyncChromium, InputInsideAFrameOfAnotherSiteIsRepeatedToo) {
  const std::string loaded = R"({"clicks":0,"name":""})";
  for (auto* b : {&master, &slave_a, &slave_b}) {
    ASSERT_TRUE(b->open(site.url("/framed_remote.html")));
    ASSERT_TRUE(follows(*b, loaded));
  }
  // The frame is a target of its own: the browser isolates the site.
  auto targets = runtime.block_on(master.page()->send("Target.getTargets", Value::empty_object()));
  ASSERT_TRUE(targets && *targets);
  ASSERT_NE(core::json::write_compact(**targets).find(R"("type":"iframe")"), std::string::npos)
      << core::json::write_compact(**targets);
  start();
  ASSERT_TRUE(master.click("count"));
  ASSERT_TRUE(master.click("name"));
  ASSERT_TRUE(master.type("far away"));
  const std::string expected = R"({"clicks":1,"name":"far away"})";
  ASSERT_TRUE(follows(master, expected)) << master_state();
  EXPECT_TRUE(follows(slave_a, expected)) << core::json::write_compact(*slave_a.state());
  EXPECT_TRUE(follows(slave_b, expected)) << core::json::write_compact(*slave_b.state());
}

TEST_F(SyncChromium, SlavesFollowLinksHistoryAndPopups) {
  start();
  ASSERT_TRUE(master.click("next"));
  const std::string next = R"({"path":"/next.html"})";
  ASSERT_TRUE(follows(master, next));
  EXPECT_TRUE(follows(slave_a, next));
  EXPECT_TRUE(follows(slave_b, next));

  // Back, as the browser's button does it: not through the page.
  auto history = runtime.block_on(master.page()->send("Page.getNavigationHistory", Value::empty_object()));
  ASSERT_TRUE(history && *history);
  const auto entries = (**history).get_array("entries");
  const auto index = (**history).get_u64("currentIndex");
  ASSERT_TRUE(entries && index && *index >= 1);
  Value back = Value::empty_object();
  back.set("entryId", (*entries)[*index - 1].get_u64("id").value_or(0));
  ASSERT_TRUE(runtime.block_on(master.page()->send("Page.navigateToHistoryEntry", std::move(back))));
  ASSERT_TRUE(eventually([&] { return master.state() && master.state()->get_string("path") == "/form.html"; }, kFollow));
  for (auto* slave : {&slave_a, &slave_b}) {
    EXPECT_TRUE(eventually([&] { return slave->state() && slave->state()->get_string("path") == "/form.html"; }, kFollow));
  }

  // The master's popup: each slave's own popup takes its place, and follows the master's in it.
  ASSERT_TRUE(eventually([&] { return master.click("popup"); }));
  // The popup's page, through a browser connection the test keeps open.
  std::vector<std::shared_ptr<cdp::CdpClient>> connections;
  auto popup_of = [&](DrivenBrowser& b) -> std::shared_ptr<cdp::CdpClient> {
    using Found = std::pair<std::shared_ptr<cdp::CdpClient>, std::shared_ptr<cdp::CdpClient>>;
    auto found = runtime.block_on([](std::uint16_t port) -> boost::asio::awaitable<Found> {
      auto browser = co_await cdp::CdpClient::connect_browser(port, 3);
      if (!browser) co_return Found{};
      auto targets = co_await (*browser)->send("Target.getTargets", Value::empty_object());
      if (!targets) co_return Found{*browser, nullptr};
      for (const auto& info : *targets->get_array("targetInfos")) {
        if (!info.get_string("url").value_or("").ends_with("/popup.html")) continue;
        Value attach = Value::empty_object();
        attach.set("targetId", std::string(*info.get_string("targetId")));
        attach.set("flatten", true);
        auto attached = co_await (*browser)->send("Target.attachToTarget", std::move(attach));
        if (attached) co_return Found{*browser, (*browser)->with_session(std::string(*attached->get_string("sessionId")))};
      }
      co_return Found{*browser, nullptr};
    }(b.target().port.value_or(0)));
    if (!found) return nullptr;
    if (!found->second) {
      if (found->first) found->first->shutdown();
      return nullptr;
    }
    connections.push_back(found->first);
    return found->second;
  };
  auto pressed = [&](const std::shared_ptr<cdp::CdpClient>& page) -> std::optional<std::uint64_t> {
    if (!page) return std::nullopt;
    auto v = runtime.block_on(cdp::evaluate(page, "window.syncState ? JSON.parse(window.syncState()).pressed : -1"));
    if (!v || !*v) return std::nullopt;
    return (**v).as_u64();
  };
  std::shared_ptr<cdp::CdpClient> master_popup;
  ASSERT_TRUE(eventually([&] { return (master_popup = popup_of(master)) && pressed(master_popup) == 0u; }, kFollow));
  auto mouse = [&](const char* type, int x) {
    Value p = Value::empty_object();
    p.set("type", type);
    p.set("x", x);
    p.set("y", 40);
    p.set("button", "left");
    p.set("clickCount", 1);
    return runtime.block_on(master_popup->send("Input.dispatchMouseEvent", std::move(p))).has_value();
  };
  // As a person would, the pointer enters the popup before it clicks: once a move is captured
  // there, the capture has reached the popup.
  int x = 60;
  ASSERT_TRUE(eventually(
      [&] {
        const auto before = session->telemetry().master_sequence;
        if (!mouse("mouseMoved", ++x)) return false;
        return eventually([&] { return session->telemetry().master_sequence != before; },
                          std::chrono::milliseconds(300));
      },
      kFollow));
  // And clicks once the popup shows: on a busy machine the slaves' popups load later than the
  // master's, and a page that has not loaded yet takes no click.
  for (auto* slave : {&slave_a, &slave_b}) {
    std::shared_ptr<cdp::CdpClient> popup;
    ASSERT_TRUE(eventually([&] { return (popup || (popup = popup_of(*slave))) && pressed(popup) == 0u; }, kFollow));
  }
  ASSERT_TRUE(mouse("mousePressed", x));
  ASSERT_TRUE(mouse("mouseReleased", x));
  ASSERT_EQ(pressed(master_popup), 1u);
  for (auto* slave : {&slave_a, &slave_b}) {
    std::shared_ptr<cdp::CdpClient> popup;
    EXPECT_TRUE(eventually([&] { return (popup || (popup = popup_of(*slave))) && pressed(popup) == 1u; }, kFollow))
        << session->telemetry().serialize();
  }
  const auto t = session->telemetry();
  for (const auto& s : t.slaves) EXPECT_EQ(s.events_resynced_count, 0u) << s.profile_id << " needed no help";
  for (const auto& c : connections) c->shutdown();
}

TEST_F(SyncChromium, AClosedSlaveIsReportedAndTheOtherGoesOn) {
  SessionOptions options;
  options.slave.reconnect_interval = std::chrono::milliseconds(50);
  start(options);
  ASSERT_TRUE(master.click("count"));
  ASSERT_TRUE(follows(slave_a, master_state()));

  slave_a.kill();
  EXPECT_TRUE(eventually([&] { return log.saw("a", SlaveActorState::Terminated); }, kFollow));
  EXPECT_TRUE(log.saw("a", SlaveActorState::Reconnecting));
  EXPECT_EQ(log.reason_of("a", SlaveActorState::Terminated), "the slave's browser closed");

  ASSERT_TRUE(master.click("count"));
  ASSERT_TRUE(master.click("count"));
  EXPECT_TRUE(follows(slave_b, master_state()));
  const auto t = session->telemetry();
  EXPECT_EQ(t.active_slaves_count, 1u);
  ASSERT_NE(slave_telemetry(t, "a"), nullptr);
  EXPECT_EQ(slave_telemetry(t, "a")->state, SlaveActorState::Terminated);
  EXPECT_EQ(slave_telemetry(t, "b")->state, SlaveActorState::Active);
}

// A slave whose browser stops answering falls behind on its own: it is reported, the master and
// the other slave go on, and once it answers again it takes up the master's state and follows.
TEST_F(SyncChromium, ASlaveThatFallsBehindIsReportedAndCatchesUp) {
  SessionOptions options;
  options.bus_capacity = 32;
  options.slave.queue_limit = 32;
  options.slave.command_timeout = std::chrono::seconds(2);
  start(options);
  ASSERT_EQ(::kill(slave_a.pid(), SIGSTOP), 0);
  for (int i = 0; i < 150; ++i) ASSERT_TRUE(master.move(100 + i, 100 + (i % 7)));
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(master.click("count"));
  ASSERT_TRUE(master.move(200, 300));
  ASSERT_TRUE(master.wheel(200, 300, 500));
  ASSERT_TRUE(eventually([&] { return master.state()->get_u64("scrollY") == 500u; }, kFollow));
  EXPECT_TRUE(follows(slave_b, master_state()));
  EXPECT_TRUE(eventually([&] { return log.saw("a", SlaveActorState::Degraded); }, kFollow));
  ASSERT_EQ(::kill(slave_a.pid(), SIGCONT), 0);

  EXPECT_TRUE(eventually([&] { return log.saw("a", SlaveActorState::Recovering); }, kFollow));
  EXPECT_TRUE(eventually([&] { return log.saw("a", SlaveActorState::SnapshotRestoring); }, kFollow));
  EXPECT_TRUE(eventually([&] { return slave_telemetry(session->telemetry(), "a")->state == SlaveActorState::Active; },
                         kFollow));
  const auto t = session->telemetry();
  const auto* a = slave_telemetry(t, "a");
  ASSERT_NE(a, nullptr);
  EXPECT_GT(a->events_dropped_count, 0u);
  EXPECT_GT(a->sequence_gap_count, 0u);
  EXPECT_GT(a->events_coalesced_count, 0u);
  EXPECT_EQ(slave_telemetry(t, "b")->events_dropped_count, 0u);
  // The scroll position comes back with the master's state.
  EXPECT_TRUE(eventually([&] { return slave_a.state()->get_u64("scrollY") == 500u; }, kFollow))
      << core::json::write_compact(*slave_a.state());

  // And from there it follows again.
  ASSERT_TRUE(master.wheel(200, 300, -500));
  ASSERT_TRUE(eventually([&] { return master.state()->get_u64("scrollY") == 0u; }, kFollow));
  // As a person would, the next click waits for the page to stop moving, here the slave's too.
  ASSERT_TRUE(eventually([&] { return slave_a.state()->get_u64("scrollY") == 0u; }, kFollow));
  const auto clicks = slave_a.state()->get_u64("clicks").value_or(0);
  ASSERT_TRUE(master.click("count"));
  EXPECT_TRUE(eventually(
      [&] {
        auto s = slave_a.state();
        return s->get_u64("clicks") == clicks + 1 && s->get_u64("scrollY") == 0u;
      },
      kFollow))
      << core::json::write_compact(*slave_a.state());
}

TEST_F(SyncChromium, StopTakesTheCaptureOffTheMaster) {
  start();
  ASSERT_TRUE(master.click("count"));
  ASSERT_TRUE(follows(slave_a, master_state()));
  auto hooks = master.json("JSON.stringify(Object.getOwnPropertyNames(window).filter((k) => k.startsWith('__sync')))");
  ASSERT_TRUE(hooks);
  EXPECT_EQ(core::json::write_compact(*hooks), "[]") << "the page sees nothing of the capture";
  auto stopped = runtime.block_on(capture::stop_master_capture(*capture));
  ASSERT_TRUE(stopped && *stopped) << (stopped ? stopped->error().display() : "join");
  EXPECT_FALSE(capture->active());
  EXPECT_TRUE(forwarder.join_blocking()) << "the forwarder ends with the capture";

  const auto sequence = session->telemetry().master_sequence;
  ASSERT_TRUE(master.click("count"));
  ASSERT_TRUE(master.open(site.url("/next.html")));
  EXPECT_EQ(session->telemetry().master_sequence, sequence);
  session->remove_all_slaves();
  EXPECT_EQ(session->telemetry().slaves.size(), 0u);
}

// The browsers shown side by side on one screen, the master used with that screen's own pointer
// and keyboard, which go to the window the screen gives them to, as on a person's desktop.
class SyncOnScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    BC_REQUIRE_CHROMIUM();
    ASSERT_FALSE(display.name().empty()) << "the X server did not start";
    ASSERT_TRUE(input.connected());
    int left = 0;
    for (auto* b : {&master, &slave_text, &slave_physical}) {
      ASSERT_TRUE(b->ready());
      ASSERT_TRUE(b->place_window(left, 0, 780, 900));
      ASSERT_TRUE(b->open(site.url("/form.html")));
      left = 800;
    }
    // The two slaves' windows share a place on the screen: the one below is covered, and its
    // page must still count as shown to take what is repeated on it.
    for (auto* b : {&master, &slave_text, &slave_physical}) {
      ASSERT_TRUE(eventually([&] {
        auto shown = b->json("JSON.stringify(document.visibilityState)");
        return shown && shown->as_string() == std::optional<std::string_view>("visible");
      }));
    }
  }
  void TearDown() override {
    if (session) session->remove_all_slaves();
    if (capture) capture->abort();
    forwarder.abort();
  }

  // Where the page's keyboard focus is and what its field holds.
  static std::string focus_of(DrivenBrowser& b) {
    auto v = b.json("JSON.stringify(document.hasFocus() + ' ' + document.activeElement.id)");
    return v ? std::string(v->as_string().value_or("")) : "(none)";
  }
  static std::string field_of(DrivenBrowser& b) {
    auto s = b.state();
    return s ? std::string(s->get_string("name").value_or("")) : "(none)";
  }

  brindlecrest::testing::VirtualDisplay display;
  brindlecrest::testing::XInput input{display.name()};
  core::async::Runtime runtime{{.worker_threads = 4, .blocking_threads = 4}};
  FixtureSite site;
  DrivenBrowser master{runtime, testing::OnDisplay{display.name()}};
  DrivenBrowser slave_text{runtime, testing::OnDisplay{display.name()}};
  DrivenBrowser slave_physical{runtime, testing::OnDisplay{display.name()}};
  std::shared_ptr<MasterCapture> capture;
  std::shared_ptr<SessionManager> session;
  core::async::Task<void> forwarder;
};

// A press repeated on a slave makes its browser take the keyboard from the master's window, and
// so does a window it opens; the master takes it back, so that typing after a click still goes
// where the user clicked.
TEST_F(SyncOnScreen, TheMasterKeepsWhatIsTypedIntoItAndEachModeRepeatsIt) {
  auto started = runtime.block_on(MasterCapture::start(master.target()));
  ASSERT_TRUE(started && *started) << (started ? started->error().display() : "join");
  capture = std::move(**started);
  session = SessionManager::create("master", {}, {});
  session->return_focus_to(capture);
  for (auto [id, browser, mode] : {std::tuple{"text", &slave_text, InputSyncMode::Text},
                                   std::tuple{"physical", &slave_physical, InputSyncMode::Physical}}) {
    auto added = runtime.block_on(session->add_slave(id, browser->target(), mode));
    ASSERT_TRUE(added && *added) << (added ? added->error().display() : "join");
  }
  forwarder = testing::start_forwarding(runtime, *capture, session);

  const auto field = master.screen_point_of("name");
  ASSERT_TRUE(field);
  ASSERT_TRUE(input.click(field->first, field->second));
  // The slaves have had the press once their field has the focus; from then on the master's
  // window has to hold the keyboard.
  for (auto* slave : {&slave_text, &slave_physical}) {
    ASSERT_TRUE(eventually([&] { return focus_of(*slave).ends_with(" name"); }, kFollow)) << focus_of(*slave);
  }
  EXPECT_TRUE(eventually([&] { return focus_of(master) == "true name"; }, kFollow)) << focus_of(master);
  ASSERT_TRUE(input.type("Mirror"));
  ASSERT_TRUE(input.type("Again"));

  EXPECT_TRUE(eventually([&] { return field_of(master) == "MirrorAgain"; }, kFollow)) << field_of(master);
  EXPECT_TRUE(eventually([&] { return field_of(slave_text) == "MirrorAgain"; }, kFollow)) << field_of(slave_text);
  EXPECT_TRUE(eventually([&] { return field_of(slave_physical) == "MirrorAgain"; }, kFollow))
      << field_of(slave_physical);

  // The master's popup has the keyboard once each slave has its own popup.
  const auto button = master.screen_point_of("popup");
  ASSERT_TRUE(button);
  ASSERT_TRUE(input.click(button->first, button->second));
  const std::string popup_focus = "JSON.stringify(document.hasFocus())";
  for (auto* slave : {&slave_text, &slave_physical}) {
    ASSERT_TRUE(eventually([&] { return slave->json_in("/popup.html", popup_focus).has_value(); }, kFollow));
  }
  EXPECT_TRUE(eventually([&] {
    auto focused = master.json_in("/popup.html", popup_focus);
    return focused && focused->as_bool() == true;
  }, kFollow));
}

}  // namespace
}  // namespace brindlecrest::browser::sync
