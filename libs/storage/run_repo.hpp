#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/database.hpp"
#include "storage/run_record.hpp"

namespace brindlecrest::storage {

// The `runs` table and its journal `run_events`.
class RunRepository {
 public:
  explicit RunRepository(Database db) : db_(std::move(db)) {}

  // The run in status "Created", its lease (when it has a profile) and journal entry 1, together.
  Result<CreatedRun> create_run(const NewRun& run) const;
  // Compare-and-set: InvalidStateTransition unless the run is in `expected`; appends one entry.
  Result<RunEvent> transition_run_status(std::string_view run_id, std::string_view workflow_id,
                                         const std::optional<std::string>& profile_id, std::string_view expected,
                                         std::string_view next, const RunEventPayload& payload) const;
  // One more journal entry for a run that exists (the executor's step entries); the sequence is
  // the run's highest plus one. Database error "no row" when the run is not stored.
  Result<RunEvent> append_run_event(std::string_view run_id, std::string_view workflow_id,
                                    const std::optional<std::string>& profile_id, const RunEventPayload& payload) const;
  // The runs still stored as "Created" or "Running", oldest first.
  Result<std::vector<UnfinishedRun>> list_unfinished_runs() const;
  Result<std::optional<std::string>> get_run_status(std::string_view run_id) const;
  Result<std::optional<RunRecord>> get_run(std::string_view run_id) const;
  // The events with sequence > after_seq, at most `limit`, ascending. `next_seq` is the sequence
  // of the last event returned, so handing it back as `after_seq` reads the next page with
  // nothing skipped. A page ends early (`has_more`) once the stored text of its events passes
  // kMaxEventsPageBytes, so that a journal of large entries is read a part at a time; it holds at
  // least one event. An unreadable payload comes back as the fallback Custom payload.
  static constexpr std::size_t kMaxEventsPageBytes = std::size_t{4} << 20;
  Result<RunEventsPage> list_run_events(std::string_view run_id, std::int64_t after_seq, std::uint32_t limit) const;
  // Newest first, at most 100, each with the error of its latest RunFailed entry.
  Result<std::vector<RecentRun>> list_recent_runs(std::uint64_t limit) const;

 private:
  Database db_;
};

}  // namespace brindlecrest::storage
