#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "storage/run_event.hpp"

namespace brindlecrest::storage {

// A profile's lease: the owner, the fencing generation and the expiry (store time texts).
struct ProfileLeaseRow {
  std::string profile_id;
  std::string owner_run_id;  // empty once released
  std::int64_t generation = 0;
  std::string acquired_at;
  std::string expires_at;
  friend bool operator==(const ProfileLeaseRow&, const ProfileLeaseRow&) = default;
};

struct NewRun {
  std::string id;
  std::string workflow_id;
  std::optional<std::string> content_hash;
  std::optional<std::string> manifest_json;
  std::optional<std::string> approval_json;
  // The workflows as the run runs them (the root first), kept for reading the run later.
  std::optional<std::string> steps_json;
  std::optional<std::string> profile_id;
  std::uint64_t lease_ttl_secs = 60;
};

struct CreatedRun {
  std::optional<ProfileLeaseRow> lease;
  RunEvent event;
};

struct RunRecord {
  std::string workflow_id;
  std::string status;
  std::string created_at;
  std::string updated_at;
  std::optional<std::string> steps_json;  // none in rows of older builds
  friend bool operator==(const RunRecord&, const RunRecord&) = default;
};

struct UnfinishedRun {
  std::string id;
  std::string workflow_id;
  std::string status;
};

struct RecentRun {
  std::string id;
  std::string workflow_id;
  std::string status;
  std::string created_at;
  std::string updated_at;
  std::optional<std::string> failure;
};

struct RunEventsPage {
  // Pass this back as `after_seq` to read the next page: the sequence of the last event returned.
  std::optional<std::uint64_t> next_seq;
  std::vector<RunEvent> events;
  std::int64_t min_seq = 1;
  bool has_more = false;
};

}  // namespace brindlecrest::storage
