/*
 * Checks the JSON text of run events and the repository that keeps runs and their journal. The
 * payload tests work on text alone, while the Runs tests use a database whose clock they move by
 * hand. Creating a run writes journal entry 1, and each accepted transition adds the next sequence
 * number, while a refused one adds nothing; many checks count entries for that reason. Reading
 * goes through list_run_events, where the caller passes the last sequence number it has seen to
 * get the entries after it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "storage/database.hpp"
#include "test_db.hpp"

namespace brindlecrest::storage {
namespace {

using testing::LogCapture;
using testing::ManualClock;
using testing::TestDb;
namespace rp = run_payload;

// A failed parse is recorded and a default payload returned, so the calling test carries on to its
// comparison instead of dereferencing an error.
RunEventPayload parse_ok(const std::string& text) {
  auto r = RunEventPayload::deserialize(text);
  EXPECT_TRUE(r) << text << ": " << (r ? "" : r.error().display());
  return r ? *r : RunEventPayload{};
}

TEST(RunEventPayload, EveryVariantRoundTrips) {
  StepOutcome success{StepOutcome::Success{core::json::Value::object({{"n", 1}})}};
  StepOutcome failed{StepOutcome::Failed{ErrorCode::SelectorNotFound, "no #btn"}};
  // StepCompleted appears without an outcome and with a success, a failure and a skip, since the
  // outcome has its own tagged form. The retry count 4294967295 is the largest u32; one more is
  // refused in the reader test.
  RunEventPayload payloads[] = {
      {rp::RunStarted{proto::WorkflowId("wf")}},
      {rp::RunCompleted{4, 1520}},
      {rp::RunFailed{"boom \"x\"", 7}},
      {rp::RunCanceled{"Cancelled by user request"}},
      {rp::StepStarted{"execution-bootstrap", "Supervisor"}},
      {rp::StepCompleted{"s1", 3, std::nullopt}},
      {rp::StepCompleted{"s1", 3, success}},
      {rp::StepCompleted{"s1", 3, failed}},
      {rp::StepCompleted{"s1", 3, StepOutcome{StepOutcome::Skipped{"cond"}}}},
      {rp::StepFailed{"s2", "bad", 4294967295u}},
      {rp::Custom{core::json::Value(nullptr)}},
      {rp::Custom{core::json::Value::array({1, "a"})}},
  };
  for (const auto& p : payloads) {
    SCOPED_TRACE(p.serialize());
    EXPECT_EQ(parse_ok(p.serialize()), p);
  }
  // A round trip would still pass if writer and reader changed together. These literal texts pin
  // the stored form, including its field order.
  EXPECT_EQ((RunEventPayload{rp::RunCompleted{4, 1520}}.serialize()),
            R"({"type":"RunCompleted","data":{"total_steps":4,"duration_ms":1520}})");
  // A missing outcome leaves its key out instead of writing null, though the reader takes null as
  // well.
  EXPECT_EQ((RunEventPayload{rp::StepCompleted{"s", 1, std::nullopt}}.serialize()),
            R"({"type":"StepCompleted","data":{"step_id":"s","duration_ms":1}})");
  EXPECT_EQ(proto::codec::step_outcome_to_text(StepOutcome{StepOutcome::Success{}}),
            R"({"status":"Success","details":{}})");
  EXPECT_EQ(proto::codec::step_outcome_to_text(failed),
            R"({"status":"Failed","details":{"error_code":"SelectorNotFound","message":"no #btn"}})");
  // The outer data belongs to the tagged form and the inner one is Custom's own field, hence the
  // nesting.
  EXPECT_EQ((RunEventPayload{rp::Custom{core::json::Value(5)}}.serialize()), R"({"type":"Custom","data":{"data":5}})");
}

TEST(RunEventPayload, ReaderAcceptsOtherOrdersAndRefusesWrongShapes) {
  // With data ahead of type, the reader has to hold the data until it knows the variant. The
  // unknown key extra is ignored.
  EXPECT_EQ(parse_ok(R"({"data":{"reason":"r"},"extra":[1],"type":"RunCanceled"})"),
            (RunEventPayload{rp::RunCanceled{"r"}}));
  EXPECT_EQ(parse_ok(R"({"type":"StepCompleted","data":{"step_id":"s","duration_ms":1,"outcome":null}})"),
            (RunEventPayload{rp::StepCompleted{"s", 1, std::nullopt}}));
  // A step's data held until its tag is read takes an outcome status by position; read in the
  // written order it does not (below).
  EXPECT_EQ(parse_ok(R"({"data":{"step_id":"s","duration_ms":1,)"
                     R"("outcome":[1,{"error_code":"Timeout","message":"m"}]},"type":"StepCompleted"})"),
            (RunEventPayload{rp::StepCompleted{"s", 1, StepOutcome{StepOutcome::Failed{ErrorCode::Timeout, "m"}}}}));
  // Inside free JSON a repeated key is accepted and the last value wins, so b is 3. A repeated
  // type in the envelope is refused below.
  EXPECT_EQ(parse_ok(R"({"type":"Custom","data":{"data":{"b":1,"a":2,"b":3}}})"),
            (RunEventPayload{rp::Custom{core::json::Value::object({{"a", 2}, {"b", 3}})}}));

  // error_start is compared with the beginning of the message only. The 129-deep array has an
  // empty one: it must fail, whatever the wording.
  struct Case {
    std::string text;
    std::string error_start;
  } cases[] = {
      {R"({"type":"RunCancelled","data":{"reason":"r"}})",
       "unknown variant `RunCancelled`, expected one of `RunStarted`"},
      {R"({"type":"RunFailed","data":{"error":"e"}})", "missing field `duration_ms`"},
      {R"({"data":{}})", "missing field `type`"},
      {R"({"type":"RunStarted","type":"RunStarted","data":{"workflow_id":"w"}})", "duplicate field `type`"},
      {R"({"type":"StepFailed","data":{"step_id":"s","error":"e","retry_count":-1}})",
       "invalid value: integer `-1`, expected u32"},
      {R"({"type":"StepFailed","data":{"step_id":"s","error":"e","retry_count":4294967296}})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"type":"RunCompleted","data":{"total_steps":1.0,"duration_ms":1}})", "invalid type"},
      // Error codes are names: a number is refused whichever of status and details comes first.
      {R"({"type":"StepCompleted","data":{"step_id":"s","duration_ms":1,"outcome":{"status":"Failed","details":{"error_code":2,"message":"m"}}}})",
       "expected value"},
      {R"({"type":"StepCompleted","data":{"step_id":"s","duration_ms":1,"outcome":{"details":{"error_code":2,"message":"m"},"status":"Failed"}}})",
       "invalid type: integer `2`, expected string or map"},
      {R"({"type":"StepCompleted","data":{"step_id":"s","duration_ms":1,"outcome":[1,{"error_code":"Timeout","message":"m"}]}})",
       "invalid type: integer `1`, expected variant identifier"},
      {R"("RunStarted")", "invalid type: string \"RunStarted\", expected adjacently tagged enum RunEventPayload"},
      {R"({"type":"RunStarted","data":5})",
       "invalid type: integer `5`, expected struct variant RunEventPayload::RunStarted"},
      {std::string(129, '[') + std::string(129, ']'), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 80));
    auto r = RunEventPayload::deserialize(c.text);
    ASSERT_FALSE(r);
    // rfind with position 0 can match only at the start, so a result of 0 means the message begins
    // with the expected text.
    EXPECT_EQ(r.error().display().rfind(c.error_start, 0), 0u) << r.error().display();
  }
}

TEST(RunEvent, WritesProfileAsNullAndPayloadNested) {
  RunEvent e{"r", "w", std::nullopt, 3, "2023-01-01T00:00:00+00:00", {rp::RunStarted{proto::WorkflowId("w")}}};
  EXPECT_EQ(e.serialize(),
            R"({"run_id":"r","workflow_id":"w","profile_id":null,"sequence":3,)"
            R"("timestamp":"2023-01-01T00:00:00+00:00","payload":{"type":"RunStarted","data":{"workflow_id":"w"}}})");
  EXPECT_EQ(RunEvent::serialize_list({}), "[]");
  // The value form writes its keys in alphabetical order, at both levels, while serialize keeps
  // the declared order. The two texts differ but carry the same data.
  EXPECT_EQ(core::json::write_compact(e.to_value()),
            R"({"payload":{"data":{"workflow_id":"w"},"type":"RunStarted"},"profile_id":null,"run_id":"r",)"
            R"("sequence":3,"timestamp":"2023-01-01T00:00:00+00:00","workflow_id":"w"})");
}

class Runs : public ::testing::Test {
 protected:
  // The clock must be declared before t: members are initialized in declaration order, and t takes
  // its time source from the clock.
  ManualClock clock;
  TestDb t{clock.clock()};

  // Makes a transition with a fixed workflow, no profile and a filler payload, for tests that need
  // the status change or one more journal entry. The payload need not match the new status, and
  // from and to may be equal.
  RunEvent move(const std::string& id, const std::string& from, const std::string& to) {
    auto r = t.runs.transition_run_status(id, "wf", std::nullopt, from, to, {rp::StepStarted{"x", "Supervisor"}});
    EXPECT_TRUE(r) << r.error().display();
    return r ? *r : RunEvent{};
  }
};

TEST_F(Runs, CreateWritesTheRunItsLeaseAndFirstEntryTogether) {
  auto created = t.runs.create_run({.id = "r1", .workflow_id = "wf", .profile_id = "p"});
  ASSERT_TRUE(created) << created.error().display();
  ASSERT_TRUE(created->lease);
  EXPECT_EQ(created->lease->owner_run_id, "r1");
  EXPECT_EQ(created->event.sequence, 1u);
  EXPECT_EQ(created->event.profile_id, std::optional<std::string>("p"));
  auto rec = t.runs.get_run("r1")->value();
  EXPECT_EQ(rec.status, "Created");
  // The run row and its first journal entry carry the same timestamp.
  EXPECT_EQ(rec.created_at, created->event.timestamp);
  // The approval is tested with IS NULL because joining a NULL with || would turn the whole text
  // into NULL. The expected text reads as an empty hash, an empty manifest object and 1 for no
  // approval.
  EXPECT_EQ(t.text("SELECT content_hash || '|' || manifest_json || '|' || (approval_json IS NULL) FROM runs"), "|{}|1");
  EXPECT_EQ(t.text("SELECT payload FROM run_events WHERE run_id = 'r1'"),
            R"({"type":"RunStarted","data":{"workflow_id":"wf"}})");

  // The profile is leased by r1: another run cannot be created on it, and leaves no row.
  auto blocked = t.runs.create_run({.id = "r2", .workflow_id = "wf", .profile_id = "p"});
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().kind, StorageError::Kind::ProfileLeaseConflict);
  EXPECT_FALSE(t.runs.get_run("r2")->has_value());
  // After this step r1's lease has lapsed, so r2 can take the profile although r1 was never
  // finished.
  clock.advance(61);
  EXPECT_TRUE(t.runs.create_run({.id = "r2", .workflow_id = "wf", .profile_id = "p"}));

  // Reusing an id fails on the journal's key and leaves the first run as it was.
  move("r1", "Created", "Running");
  // No profile is named, so a lease cannot be what refuses this call.
  auto reused = t.runs.create_run({.id = "r1", .workflow_id = "other"});
  ASSERT_FALSE(reused);
  EXPECT_EQ(reused.error().kind, StorageError::Kind::Database);
  // r1 was moved to Running beforehand, so an overwritten row would show up here as workflow other
  // or status Created.
  EXPECT_EQ(t.runs.get_run("r1")->value().workflow_id, "wf");
  EXPECT_EQ(*t.runs.get_run_status("r1"), std::optional<std::string>("Running"));
}

TEST_F(Runs, TransitionsAreCompareAndSet) {
  ASSERT_TRUE(t.runs.create_run({.id = "r", .workflow_id = "wf"}));
  EXPECT_EQ(move("r", "Created", "Running").sequence, 2u);
  // The run is already Running, so the expected status no longer matches. The error reports the
  // status actually found.
  auto again = t.runs.transition_run_status("r", "wf", std::nullopt, "Created", "Running",
                                            {rp::RunStarted{proto::WorkflowId("wf")}});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().display(), "Invalid state transition for run 'r': expected 'Created', found 'Running'");
  auto ghost = t.runs.transition_run_status("ghost", "wf", std::nullopt, "Created", "Running",
                                            {rp::RunStarted{proto::WorkflowId("wf")}});
  ASSERT_FALSE(ghost);
  // A run that does not exist is reported through the same field, with NotFound in place of a
  // status.
  EXPECT_EQ(ghost.error().current, "NotFound");
  // The two entries come from the creation and the first move; neither refused transition left
  // one.
  EXPECT_EQ(t.integer("SELECT COUNT(*) FROM run_events"), 2);
}

// Either thread may win, so the test counts outcomes and does not name a winner. Repeating the
// race gives the threads several chances to interleave differently.
TEST_F(Runs, ExactlyOneOfTwoRacingTransitionsWins) {
  for (int round = 0; round < 10; ++round) {
    std::string id = "race" + std::to_string(round);
    ASSERT_TRUE(t.runs.create_run({.id = id, .workflow_id = "wf"}));
    move(id, "Created", "Running");
    std::atomic<int> wins{0}, conflicts{0};
    auto racer = [&](const char* to) {
      auto r = t.runs.transition_run_status(id, "wf", std::nullopt, "Running", to, {rp::RunCanceled{"x"}});
      if (r) ++wins;
      else if (r.error().kind == StorageError::Kind::InvalidStateTransition) ++conflicts;
    };
    std::thread a(racer, "Completed"), b(racer, "Cancelled");
    a.join();
    b.join();
    EXPECT_EQ(wins, 1);
    EXPECT_EQ(conflicts, 1);
    // Three entries are the creation, the move to Running and the winner's transition. A fourth
    // would mean that the loser wrote to the journal too.
    EXPECT_EQ(t.integer("SELECT COUNT(*) FROM run_events WHERE run_id = '" + id + "'"), 3);
  }
}

TEST_F(Runs, PagingHandsBackNextSeqWithoutSkipping) {
  ASSERT_TRUE(t.runs.create_run({.id = "r", .workflow_id = "wf"}));
  for (int i = 0; i < 4; ++i) move("r", "Created", "Created");  // five entries in all

  // after is exclusive: after 0 with limit 2 gives 1 and 2 and hands back 2, and after 4 gives
  // just 5. A page without entries has no next_seq, and with limit 0 has_more can still be true,
  // so a caller looping on has_more needs a limit above zero.
  struct Case {
    std::int64_t after;
    std::uint32_t limit;
    std::vector<std::uint64_t> seqs;
    std::optional<std::uint64_t> next;
    bool more;
  } cases[] = {
      {0, 2, {1, 2}, 2, true},
      {4, 2, {5}, 5, false},
      {5, 2, {}, std::nullopt, false},
      {0, 0, {}, std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.after);
    auto page = *t.runs.list_run_events("r", c.after, c.limit);
    std::vector<std::uint64_t> seqs;
    for (auto& e : page.events) seqs.push_back(e.sequence);
    EXPECT_EQ(seqs, c.seqs);
    EXPECT_EQ(page.next_seq, c.next);
    EXPECT_EQ(page.has_more, c.more);
    EXPECT_EQ(page.min_seq, 1);
  }
  // Walking the journal by handing next_seq back visits every entry once.
  std::vector<std::uint64_t> walked;
  std::int64_t after = 0;
  // next_seq is read only once has_more is known to be true, and the limit of 2 then ensures it
  // holds a value. The pages start after 0, 2 and 4.
  for (;;) {
    auto page = *t.runs.list_run_events("r", after, 2);
    for (auto& e : page.events) walked.push_back(e.sequence);
    if (!page.has_more) break;
    after = static_cast<std::int64_t>(*page.next_seq);
  }
  EXPECT_EQ(walked, (std::vector<std::uint64_t>{1, 2, 3, 4, 5}));
  // An unknown run gives an empty page, not an error, and min_seq is still 1.
  auto none = *t.runs.list_run_events("ghost", 0, 10);
  EXPECT_TRUE(none.events.empty());
  EXPECT_EQ(none.min_seq, 1);
}

// A journal of large entries (stored before their errors were bounded) is read a part at a
// time: a page ends once its text passes the page bound, with at least one entry in it.
TEST_F(Runs, APageOfLargeEntriesEndsAtItsByteBound) {
  ASSERT_TRUE(t.runs.create_run({.id = "r", .workflow_id = "wf"}));
  // One byte over a third of the bound: two such errors stay below it, while three exceed it
  // whatever the division rounds off.
  const std::string big(RunRepository::kMaxEventsPageBytes / 3 + 1, 'E');
  for (int i = 0; i < 7; ++i)
    ASSERT_TRUE(t.runs.append_run_event("r", "wf", std::nullopt, {rp::StepFailed{"s", big, 0}}));
  std::vector<std::size_t> sizes;
  std::vector<std::uint64_t> walked;
  for (std::int64_t after = 0;;) {
    // The limit of 100 is far above the eight entries, so it is the byte bound that ends the
    // pages.
    auto page = *t.runs.list_run_events("r", after, 100);
    sizes.push_back(page.events.size());
    for (auto& e : page.events) walked.push_back(e.sequence);
    if (!page.has_more) break;
    after = static_cast<std::int64_t>(*page.next_seq);
  }
  // The run's first entry and 7 large ones: three large ones pass the bound.
  EXPECT_EQ(sizes, (std::vector<std::size_t>{4, 3, 1}));
  // The pages hold entries 1 to 4, 5 to 7 and 8. Ending early on size must neither drop nor repeat
  // the entry at the cut.
  EXPECT_EQ(walked, (std::vector<std::uint64_t>{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST_F(Runs, UnreadablePayloadComesBackAsTheFallback) {
  ASSERT_TRUE(t.runs.create_run({.id = "r", .workflow_id = "wf"}));
  // Written by SQL because the repository would not store text that is not a payload. The sequence
  // numbers continue from the creation entry, and the readable third row shows that reading goes
  // on past the bad one.
  t.exec(
      "INSERT INTO run_events VALUES ('r', 2, 't2', 'not json'), ('r', 3, 't3', "
      "'{\"type\":\"RunCompleted\",\"data\":{\"total_steps\":1,\"duration_ms\":2}}')");
  // The capture has to exist before the read, since the warning is logged while the page is being
  // built.
  LogCapture logs;
  auto page = *t.runs.list_run_events("r", 0, 10);
  ASSERT_EQ(page.events.size(), 3u);
  const auto& bad = page.events[1];
  EXPECT_EQ(bad.sequence, 2u);
  EXPECT_EQ(bad.timestamp, "t2");
  // get_if gives null for any other variant, so the assertion must come before custom is used.
  auto* custom = std::get_if<rp::Custom>(&bad.payload.value);
  ASSERT_TRUE(custom);
  EXPECT_EQ(custom->data.get_string("raw_payload"), std::optional<std::string_view>("not json"));
  EXPECT_TRUE(custom->data.get_string("error").has_value());
  EXPECT_EQ(bad.payload.serialize().rfind(R"({"type":"Custom","data":{"data":{"error":)", 0), 0u);
  EXPECT_EQ(page.events[2].payload, (RunEventPayload{rp::RunCompleted{1, 2}}));
  auto warnings = logs.warnings();
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].target, "brindlecrest_storage::event_journal");
  // The parser's own message sits in the middle of the warning, so only the text before and after
  // it is checked.
  EXPECT_EQ(warnings[0].message.rfind("Failed to deserialize event payload for run_id r sequence 2: ", 0), 0u);
  EXPECT_NE(warnings[0].message.find(". Falling back to Custom payload."), std::string::npos);
}

TEST_F(Runs, RecentRunsCarryTheirLatestFailure) {
  ASSERT_TRUE(t.runs.create_run({.id = "ok", .workflow_id = "wf"}));
  // The step forward makes bad the newer run, which the newest-first order checked below depends
  // on.
  clock.advance(1);
  ASSERT_TRUE(t.runs.create_run({.id = "bad", .workflow_id = "wf"}));
  ASSERT_TRUE(t.runs.transition_run_status("bad", "wf", std::nullopt, "Created", "Failed", {rp::RunFailed{"boom", 1}}));
  // This later entry has the word RunFailed in its text but is a Custom payload. The failure must
  // still come from the real RunFailed entry, boom, so matching the word anywhere in the payload
  // would not do.
  ASSERT_TRUE(t.runs.transition_run_status("bad", "wf", std::nullopt, "Failed", "Failed",
                                           {rp::Custom{core::json::Value("mentions RunFailed")}}));
  auto runs = *t.runs.list_recent_runs(500);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].id, "bad");
  EXPECT_EQ(runs[0].failure, std::optional<std::string>("boom"));
  // A run that has not failed carries no failure at all, rather than an empty text.
  EXPECT_FALSE(runs[1].failure);
}

}  // namespace
}  // namespace brindlecrest::storage
