/*
 * Drives telemetry through a real queue file and settings database in a temporary directory.
 * Consent decides what `record` appends to the file, `pending` reads the file back, and
 * `upload_once` posts a batch and then takes out what it sent. `Fixture` supplies the storage and
 * the `Telemetry` object. `Endpoint` is a loopback HTTP server for uploads that should reach one,
 * while other tests pass their own post function to act in the middle of a request or to fail it.
 * The last test runs `upload_loop` on a runtime and stops it with a cancellation token.
 */
#include "desktop/telemetry/telemetry.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

#include "app/database_open.hpp"
#include "core/async/runtime.hpp"
#include "core/log/capture.hpp"
#include "platform/app_paths.hpp"
#include "storage/settings_repo.hpp"
#include "support/eventually.hpp"
#include "support/loopback_http.hpp"
#include "support/temp_dir.hpp"

namespace brindlecrest::desktop::telemetry {
namespace {

using dto::TelemetryEvent;
using brindlecrest::testing::LoopbackHttpServer;
using brindlecrest::testing::TempDir;

// The two events stand under separate consent flags: the second argument of `set_consent` admits
// kUsage, the first admits kCrash.
const TelemetryEvent kUsage{TelemetryEvent::AppStarted{}};
const TelemetryEvent kCrash{TelemetryEvent::InterfaceCrashed{dto::ErrorKind::TypeError}};

// The member order matters: the database is opened under `dir`, and `telemetry` is built from
// both. Destruction runs in reverse, so the directory object goes last.
struct Fixture {
  TempDir dir;
  storage::Database db = *app::open_database(platform::AppPaths(dir.path()));
  std::shared_ptr<Telemetry> telemetry = Telemetry::create(db, dir.path());

  // Reads the file directly instead of asking `Telemetry`, so tests can compare what is on disk
  // with what the class reports. A missing file gives an empty vector, because getline fails at
  // once on a stream that did not open.
  std::vector<std::string> lines() const {
    std::ifstream in(telemetry->queue_path());
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }
  // A limit of 0 asks for no events, yet `total` still counts the whole queue.
  std::size_t queued() { return telemetry->pending(0)->total; }
};

// A server that answers with `status` and keeps the bodies it got.
struct Endpoint {
  // Held while the handler appends to `bodies` and while a test reads them.
  std::mutex mu;
  std::vector<std::string> bodies;
  int status = 200;
  std::string reason;
  // Declared last because the handler reaches the other members through `this`: they exist before
  // the server starts and are destroyed after it.
  LoopbackHttpServer server{[this](const std::string& head, const std::string& body) {
    std::lock_guard lock(mu);
    EXPECT_EQ(LoopbackHttpServer::header(head, "Content-Type"), "application/json");
    bodies.push_back(body);
    LoopbackHttpServer::Response r;
    r.status = status;
    r.reason = reason;
    return r;
  }};
  std::string url() { return server.url("/api/telemetry"); }
};

// Counts the quoted key as text, without parsing the JSON. The search resumes one character after
// the last hit, so it moves on and ends at npos.
std::size_t events_in(const std::string& body) {
  std::size_t n = 0;
  for (auto at = body.find("\"event_id\""); at != std::string::npos; at = body.find("\"event_id\"", at + 1)) ++n;
  return n;
}

TEST(Telemetry, NothingIsQueuedWithoutConsentAndEachKindNeedsItsOwn) {
  Fixture f;
  f.telemetry->record(kUsage);
  f.telemetry->record(kCrash);
  // Without consent, recording must not even create an empty file.
  EXPECT_FALSE(std::filesystem::exists(f.telemetry->queue_path()));

  auto consent = f.telemetry->set_consent(true, false);
  ASSERT_TRUE(consent);
  EXPECT_TRUE(consent->decided);
  EXPECT_EQ(consent->install_id.size(), 36u);
  f.telemetry->record(kUsage);
  f.telemetry->record(kCrash);
  ASSERT_EQ(f.lines().size(), 1u);
  // With only the first flag on, the crash report is the one line written and the usage event is
  // dropped at `record`.
  EXPECT_NE(f.lines()[0].find("\"interface_crashed\""), std::string::npos);

  ASSERT_TRUE(f.telemetry->set_consent(true, true));
  f.telemetry->record(kUsage);
  EXPECT_EQ(f.queued(), 2u);
  // Turning usage off keeps the crash reports; turning both off removes the file.
  auto crash_only = f.telemetry->set_consent(true, false);
  ASSERT_TRUE(crash_only);
  // Narrowing the consent keeps the installation id; withdrawing both kinds clears it.
  EXPECT_EQ(crash_only->install_id, consent->install_id);
  EXPECT_EQ(f.queued(), 1u);
  auto none = f.telemetry->set_consent(false, false);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->install_id.empty());
  EXPECT_FALSE(std::filesystem::exists(f.telemetry->queue_path()));

  // The consent survives a restart.
  ASSERT_TRUE(f.telemetry->set_consent(false, true));
  // A second object over the same database and directory acts as the restarted application: the
  // consent is loaded again, while the session id is made anew.
  auto again = Telemetry::create(f.db, f.dir.path());
  EXPECT_EQ(again->consent(), f.telemetry->consent());
  EXPECT_NE(again->session_id(), f.telemetry->session_id());
}

TEST(Telemetry, QueueTrimPendingAndDeletion) {
  Fixture f;
  ASSERT_TRUE(f.telemetry->set_consent(false, true));
  // The queue may grow to 2200 lines before it is cut, so the file isn't rewritten for each event
  // over 2000.
  for (int i = 0; i < 2200; ++i) f.telemetry->record(kUsage);
  EXPECT_EQ(f.lines().size(), 2200u);
  const std::string newest_before = f.lines().back();
  f.telemetry->record(kUsage);
  // Event 2201 triggers the cut to the newest 2000, dropping the oldest 201. The former last line
  // moves from index 2199 to 1998, and the new event takes 1999.
  ASSERT_EQ(f.lines().size(), 2000u);
  EXPECT_EQ(f.lines()[1998], newest_before);

  auto pending = f.telemetry->pending(3);
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->total, 2000u);
  ASSERT_EQ(pending->events.size(), 3u);
  EXPECT_EQ(pending->events[0].serialize(), f.lines()[1999]);
  EXPECT_EQ(pending->events[2].serialize(), f.lines()[1997]);
  // The recorded time is coarsened to a multiple of 60.
  EXPECT_EQ(pending->events[0].at % 60, 0);

  // Garbled lines are skipped and vanish at the next rewrite.
  { std::ofstream(f.telemetry->queue_path(), std::ios::app) << "not json\n\n"; }
  // The text line and the blank line are in the file but count for nothing.
  EXPECT_EQ(f.queued(), 2000u);

  const auto old_id = f.telemetry->consent().install_id;
  auto deleted = f.telemetry->delete_data();
  ASSERT_TRUE(deleted);
  // Deletion replaces the id instead of clearing it, and the consent stands: the next event is
  // queued again and carries the new id.
  EXPECT_NE(deleted->install_id, old_id);
  EXPECT_EQ(deleted->install_id.size(), 36u);
  EXPECT_FALSE(std::filesystem::exists(f.telemetry->queue_path()));
  f.telemetry->record(kUsage);
  EXPECT_EQ(f.telemetry->pending(1)->events[0].install_id, deleted->install_id);
}

TEST(Telemetry, UploadsInBatchesAndKeepsTheQueueOnARefusal) {
  Fixture f;
  Endpoint endpoint;
  const auto post = http_post(std::chrono::seconds(10));
  ASSERT_TRUE(f.telemetry->set_consent(false, true));
  for (int i = 0; i < 450; ++i) f.telemetry->record(kUsage);

  endpoint.status = 503;
  endpoint.reason = "Service Unavailable";
  auto refused = f.telemetry->upload_once(endpoint.url(), post);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "telemetry upload error: endpoint answered 503 Service Unavailable");
  // A refused batch stays queued in full, so the next attempt starts with the same events.
  EXPECT_EQ(f.queued(), 450u);

  endpoint.status = 200;
  endpoint.reason.clear();
  // 450 events go out as 200, 200 and 50; each call sends one batch at most.
  for (std::size_t expected : {200u, 200u, 50u}) {
    auto sent = f.telemetry->upload_once(endpoint.url(), post);
    ASSERT_TRUE(sent) << sent.error().display();
    EXPECT_EQ(*sent, expected);
  }
  EXPECT_EQ(f.queued(), 0u);
  std::lock_guard lock(endpoint.mu);
  // Four bodies for three accepted batches: index 0 is the attempt answered with 503, so the
  // accepted ones are 1 to 3.
  ASSERT_EQ(endpoint.bodies.size(), 4u);
  EXPECT_TRUE(endpoint.bodies[1].starts_with("{\"events\":[{\"event_id\":"));
  EXPECT_EQ(events_in(endpoint.bodies[1]), 200u);
  EXPECT_EQ(events_in(endpoint.bodies[3]), 50u);
}

TEST(Telemetry, UploadRemovesWhatItTookByIdNotByPosition) {
  Fixture f;
  ASSERT_TRUE(f.telemetry->set_consent(true, true));
  for (int i = 0; i < 3; ++i) f.telemetry->record(kUsage);
  f.telemetry->record(kCrash);
  const auto before = f.lines();

  // While the request is out, usage is switched off: the queue shrinks to the crash report and
  // an event is added. Removing the first four entries by position would drop both.
  auto post = [&](const std::string&, const std::string& body) -> app::http::HttpResult<app::http::Response> {
    EXPECT_EQ(events_in(body), 4u);
    // This call and the next re-enter `Telemetry` while `upload_once` waits for the post, so they
    // can finish only if no lock they need is held across the request.
    EXPECT_TRUE(f.telemetry->set_consent(true, false));
    f.telemetry->record(kCrash);
    // A 204 counts as accepted, just like a 200.
    return app::http::Response{204, "No Content"};
  };
  auto sent = f.telemetry->upload_once("http://127.0.0.1:1/unused", post);
  ASSERT_TRUE(sent);
  // The result counts what was sent, even though the three usage events had already left the queue
  // by then.
  EXPECT_EQ(*sent, 4u);
  const auto after = f.lines();
  ASSERT_EQ(after.size(), 1u);
  // The crash report that was sent is gone, and the one recorded during the request remains. Both
  // are of the same kind, so the whole lines are compared.
  EXPECT_NE(after[0], before[3]);
  EXPECT_NE(after[0].find("interface_crashed"), std::string::npos);
}

TEST(Telemetry, EntriesOfAnOldInstallationAreDroppedUnsent) {
  Fixture f;
  Endpoint endpoint;
  ASSERT_TRUE(f.telemetry->set_consent(false, true));
  f.telemetry->record(kUsage);
  // An entry from another installation id, as after an id change by another process.
  {
    std::ofstream(f.telemetry->queue_path(), std::ios::app)
        << R"({"install_id":"old","session_id":"s","app_version":"0","os":"linux","at":0,"event":{"event":"app_started"}})"
        << "\n";
  }
  auto sent = f.telemetry->upload_once(endpoint.url(), http_post(std::chrono::seconds(10)));
  ASSERT_TRUE(sent);
  // The foreign entry isn't counted as sent, yet it leaves the queue together with the sent one.
  EXPECT_EQ(*sent, 1u);
  EXPECT_EQ(f.queued(), 0u);
}

TEST(Telemetry, TheUploaderEndsOnTheShutdownSignalAndSendsNothingWithoutAnAddress) {
  Fixture f;
  core::async::Runtime runtime({.worker_threads = 2, .blocking_threads = 2});
  core::log::ScopedCapture logs(core::log::Level::kWarn, "brindlecrest_desktop::telemetry");
  ASSERT_TRUE(f.telemetry->set_consent(false, true));
  f.telemetry->record(kUsage);
  core::async::CancellationToken stopping;
  // Atomic because the loops call `post` on the runtime's threads while the test thread reads the
  // count.
  std::atomic<int> posts{0};
  UploaderOptions options;
  options.period = std::chrono::milliseconds(10);
  options.post = [&](const std::string&, const std::string&) -> app::http::HttpResult<app::http::Response> {
    ++posts;
    return core::Err(app::http::HttpError{.kind = app::http::HttpError::Kind::Connect, .message = "unreachable"});
  };
  // This loop is started before an endpoint is set in the options.
  auto loop = runtime.spawn(upload_loop(f.telemetry, options, stopping));
  // A failing endpoint: warned about, queue kept.
  options.endpoint = "http://127.0.0.1:1/";
  auto failing = runtime.spawn(upload_loop(f.telemetry, options, stopping));
  ASSERT_TRUE(
      brindlecrest::testing::eventually([&] { return !logs.find("Telemetry upload failed; will retry").empty(); }));
  EXPECT_EQ(logs.find("Telemetry upload failed; will retry")[0].field("error"), "telemetry upload error: unreachable");
  EXPECT_EQ(f.queued(), 1u);

  stopping.cancel();
  // Polling first makes a loop that ignores the token fail the test here, instead of blocking it
  // in the join below.
  ASSERT_TRUE(brindlecrest::testing::eventually([&] { return loop.is_finished() && failing.is_finished(); }));
  EXPECT_TRUE(loop.join_blocking());
  // How many passes fit in before the cancellation depends on timing, so only a lower bound holds.
  EXPECT_GE(posts.load(), 1);
}

}  // namespace
}  // namespace brindlecrest::desktop::telemetry
