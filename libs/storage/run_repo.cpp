#include <fmt/format.h>

#include "storage/run_repo.hpp"

#include "storage/lease_repo.hpp"
#include "storage/log.hpp"

namespace brindlecrest::storage {

namespace {

constexpr std::string_view kInsertRun =
    "INSERT INTO runs (id, workflow_id, status, content_hash, manifest_json, approval_json, steps_json, created_at, "
    "updated_at) VALUES (?1, ?2, 'Created', ?3, ?4, ?5, ?7, ?6, ?6) "
    "ON CONFLICT(id) DO UPDATE SET workflow_id = excluded.workflow_id, status = excluded.status, "
    "updated_at = excluded.updated_at";
constexpr std::string_view kInsertFirstEvent =
    "INSERT INTO run_events (run_id, sequence, timestamp, payload) VALUES (?1, 1, ?2, ?3)";
constexpr std::string_view kCasStatus = "UPDATE runs SET status = ?1, updated_at = ?2 WHERE id = ?3 AND status = ?4";
constexpr std::string_view kSelectStatus = "SELECT status FROM runs WHERE id = ?1";
constexpr std::string_view kAppendEvent =
    "INSERT INTO run_events (run_id, sequence, timestamp, payload) VALUES (?1, "
    "(SELECT COALESCE(MAX(sequence), 0) + 1 FROM run_events WHERE run_id = ?1), ?2, ?3) RETURNING sequence";
constexpr std::string_view kRunExists = "SELECT 1 FROM runs WHERE id = ?1";
constexpr std::string_view kUnfinished =
    "SELECT id, workflow_id, status FROM runs WHERE status IN ('Created', 'Running') ORDER BY created_at ASC, rowid "
    "ASC";
constexpr std::string_view kSelectRun =
    "SELECT workflow_id, status, created_at, updated_at, steps_json FROM runs WHERE id = ?1";
constexpr std::string_view kSelectWorkflow = "SELECT workflow_id FROM runs WHERE id = ?1";
constexpr std::string_view kMinSeq = "SELECT COALESCE(MIN(sequence), 1) FROM run_events WHERE run_id = ?1";
constexpr std::string_view kPage =
    "SELECT sequence, timestamp, payload FROM run_events WHERE run_id = ?1 AND sequence > ?2 "
    "ORDER BY sequence ASC LIMIT ?3";
constexpr std::string_view kRecent =
    "SELECT id, workflow_id, status, created_at, updated_at FROM runs ORDER BY created_at DESC, rowid DESC LIMIT ?1";
constexpr std::string_view kFailures =
    "SELECT payload FROM run_events WHERE run_id = ?1 AND payload LIKE '%RunFailed%' ORDER BY sequence DESC";

constexpr std::uint64_t kRecentCap = 100;

}  // namespace

Result<CreatedRun> RunRepository::create_run(const NewRun& run) const {
  auto conn = TRY(db_.connection());
  auto tx = TRY(Transaction::begin(*conn, Transaction::Kind::Immediate));
  Instant at = db_.now();
  std::string time = format_timestamp(at);
  {
    auto stmt = TRY(conn->prepare(kInsertRun));
    TRY(execute_with(stmt, run.id, run.workflow_id, run.content_hash.value_or(""), run.manifest_json.value_or("{}"),
                     run.approval_json, time, run.steps_json));
  }
  CreatedRun out;
  if (run.profile_id)
    out.lease =
        TRY(LeaseRepository::acquire_profile_lease_in_tx(*conn, at, *run.profile_id, run.id, run.lease_ttl_secs));
  RunEventPayload payload{run_payload::RunStarted{proto::WorkflowId(run.workflow_id)}};
  {
    auto stmt = TRY(conn->prepare(kInsertFirstEvent));
    TRY(execute_with(stmt, run.id, time, payload.serialize()));
  }
  TRY(tx.commit());
  out.event = RunEvent{run.id, run.workflow_id, run.profile_id, 1, time, std::move(payload)};
  return out;
}

Result<RunEvent> RunRepository::transition_run_status(std::string_view run_id, std::string_view workflow_id,
                                                      const std::optional<std::string>& profile_id,
                                                      std::string_view expected, std::string_view next,
                                                      const RunEventPayload& payload) const {
  auto conn = TRY(db_.connection());
  auto tx = TRY(Transaction::begin(*conn, Transaction::Kind::Immediate));
  std::string time = format_timestamp(db_.now());
  auto* cas = TRY(conn->cached(kCasStatus));
  auto changed = TRY(execute_with(*cas, next, time, run_id, expected));
  if (changed == 0) {
    auto* read = TRY(conn->cached(kSelectStatus));
    auto current = TRY(query_optional(*read, one_text, run_id));
    return core::Err(
        StorageError::invalid_transition(std::string(run_id), std::string(expected), current.value_or("NotFound")));
  }
  auto* append = TRY(conn->cached(kAppendEvent));
  auto sequence = TRY(query_one_with(*append, one_int, run_id, time, payload.serialize()));
  TRY(tx.commit());
  return RunEvent{
      std::string(run_id), std::string(workflow_id), profile_id, static_cast<std::uint64_t>(sequence), time, payload};
}

Result<RunEvent> RunRepository::append_run_event(std::string_view run_id, std::string_view workflow_id,
                                                 const std::optional<std::string>& profile_id,
                                                 const RunEventPayload& payload) const {
  auto conn = TRY(db_.connection());
  auto tx = TRY(Transaction::begin(*conn, Transaction::Kind::Immediate));
  std::string time = format_timestamp(db_.now());
  {
    auto* exists = TRY(conn->cached(kRunExists));
    TRY(query_one_with(*exists, one_int, run_id));
  }
  auto* append = TRY(conn->cached(kAppendEvent));
  auto sequence = TRY(query_one_with(*append, one_int, run_id, time, payload.serialize()));
  TRY(tx.commit());
  return RunEvent{
      std::string(run_id), std::string(workflow_id), profile_id, static_cast<std::uint64_t>(sequence), time, payload};
}

Result<std::vector<UnfinishedRun>> RunRepository::list_unfinished_runs() const {
  auto conn = TRY(db_.connection());
  auto stmt = TRY(conn->prepare(kUnfinished));
  std::vector<UnfinishedRun> out;
  for (;;) {
    if (!TRY(stmt.step())) break;
    UnfinishedRun r;
    r.id = TRY(stmt.column_text(0));
    r.workflow_id = TRY(stmt.column_text(1));
    r.status = TRY(stmt.column_text(2));
    out.push_back(std::move(r));
  }
  return out;
}

Result<std::optional<std::string>> RunRepository::get_run_status(std::string_view run_id) const {
  auto conn = TRY(db_.connection());
  auto* stmt = TRY(conn->cached(kSelectStatus));
  return TRY(query_optional(*stmt, one_text, run_id));
}

Result<std::optional<RunRecord>> RunRepository::get_run(std::string_view run_id) const {
  auto conn = TRY(db_.connection());
  auto* stmt = TRY(conn->cached(kSelectRun));
  return TRY(query_optional(
      *stmt,
      [](const Statement& s) -> SqlResult<RunRecord> {
        RunRecord r;
        std::string* fields[] = {&r.workflow_id, &r.status, &r.created_at, &r.updated_at};
        for (int i = 0; i < 4; ++i) {
          auto v = s.column_text(i);
          if (!v) return core::Err(v.error());
          *fields[i] = std::move(v).value();
        }
        if (!s.column_is_null(4)) {
          auto steps = s.column_text(4);
          if (!steps) return core::Err(steps.error());
          r.steps_json = std::move(steps).value();
        }
        return r;
      },
      run_id));
}

Result<RunEventsPage> RunRepository::list_run_events(std::string_view run_id, std::int64_t after_seq,
                                                     std::uint32_t limit) const {
  auto conn = TRY(db_.connection());
  std::string workflow_id;
  {
    auto* stmt = TRY(conn->cached(kSelectWorkflow));
    workflow_id = TRY(query_optional(*stmt, one_text, run_id)).value_or("");
  }
  RunEventsPage page;
  {
    auto min = conn->cached(kMinSeq);
    if (min) {
      auto v = query_one_with(**min, one_int, run_id);
      page.min_seq = v ? *v : 1;
    }
  }
  auto* stmt = TRY(conn->cached(kPage));
  TRY(stmt->bind_all(run_id, after_seq, static_cast<std::int64_t>(limit) + 1));
  std::size_t bytes = 0;
  for (;;) {
    if (!TRY(stmt->step())) break;
    if (page.events.size() == limit || bytes >= kMaxEventsPageBytes) {
      page.has_more = true;
      break;
    }
    auto sequence = stmt->column_int64(0);
    auto timestamp = stmt->column_text(1);
    auto payload_text = stmt->column_text(2);
    if (!sequence || !timestamp || !payload_text) {
      stmt->reset();
      return core::Err(!sequence ? sequence.error() : !timestamp ? timestamp.error() : payload_text.error());
    }
    bytes += payload_text->size();
    auto payload = RunEventPayload::deserialize(*payload_text);
    if (!payload) {
      core::log::warn(kJournalTarget,
                      fmt::format("Failed to deserialize event payload for run_id {} sequence {}: {}. Falling back to "
                                  "Custom payload.",
                                  run_id, *sequence, payload.error().display()));
      payload = RunEventPayload::fallback(payload.error().display(), *payload_text);
    }
    page.events.push_back(RunEvent{std::string(run_id), workflow_id, std::nullopt,
                                   static_cast<std::uint64_t>(*sequence), std::move(timestamp).value(),
                                   std::move(payload).value()});
  }
  stmt->reset();
  if (!page.events.empty()) page.next_seq = page.events.back().sequence;
  return page;
}

Result<std::vector<RecentRun>> RunRepository::list_recent_runs(std::uint64_t limit) const {
  auto conn = TRY(db_.connection());
  std::vector<RecentRun> runs;
  {
    auto stmt = TRY(conn->prepare(kRecent));
    TRY(stmt.bind_all(static_cast<std::int64_t>(std::min(limit, kRecentCap))));
    for (;;) {
      if (!TRY(stmt.step())) break;
      RecentRun r;
      std::string* fields[] = {&r.id, &r.workflow_id, &r.status, &r.created_at, &r.updated_at};
      for (int i = 0; i < 5; ++i) *fields[i] = TRY(stmt.column_text(i));
      runs.push_back(std::move(r));
    }
  }
  auto failures = TRY(conn->prepare(kFailures));
  for (auto& run : runs) {
    TRY(failures.bind_all(run.id));
    for (;;) {
      if (!TRY(failures.step())) break;
      auto text = TRY(failures.column_text(0));
      auto payload = RunEventPayload::deserialize(text);
      if (!payload) continue;
      if (auto* failed = std::get_if<run_payload::RunFailed>(&payload->value)) {
        run.failure = failed->error;
        break;
      }
    }
    failures.reset();
  }
  return runs;
}

}  // namespace brindlecrest::storage
