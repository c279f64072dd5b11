#pragma once

// The profile commands' work: listing, reading, creating, changing, deleting, grouping,
// cloning, importing and exporting stored profiles. Blocking (SQLite and file trees): the
// commands run it on the blocking pool. Failures are the services' own error, which the
// commands turn into the front end's.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <semaphore>
#include <string>
#include <vector>

#include "app/profile_catalog.hpp"
#include "core/result.hpp"
#include "desktop/dto/profile_records.hpp"
#include "desktop/dto/profile_requests.hpp"
#include "desktop/dto/safety_records.hpp"
#include "desktop/dto/telemetry_records.hpp"
#include "desktop/errors/store_service_error.hpp"
#include "desktop/services/profiles/profile_activity.hpp"
#include "platform/app_paths.hpp"
#include "storage/database.hpp"
#include "storage/space_reserve.hpp"

namespace brindlecrest::desktop::services {

template <class T>
using ServiceResult = core::Result<T, errors::StoreServiceError>;

inline constexpr std::uint32_t kDefaultPageSize = app::kDefaultProfilePageSize;
inline constexpr std::uint32_t kMaxPageSize = app::kMaxProfilePageSize;
inline constexpr std::size_t kMaxImportRows = 10000;
inline constexpr std::uint32_t kMaxClonesPerProfile = 100;
inline constexpr std::size_t kMaxCloneSources = 1000;
inline constexpr std::string_view kDefaultClonePattern = "{name} - Copy {n}";

// The gate's answer to an action: a permit to hold while it runs, or its refusal. Callers pass the
// refusal on in their own error; its wire form comes only from ipc::from_gate_refusal.
using BeginAction =
    std::function<core::Result<std::shared_ptr<void>, dto::GateRefusal>(dto::GatedAction, const dto::ActionTarget&)>;
// Queues a usage or crash event when the user's consent allows it.
using RecordEvent = std::function<void(const dto::TelemetryEvent&)>;

struct ProfileServiceDeps {
  storage::Database db;
  platform::AppPaths paths{""};
  // Given up when a delete finds the disk full; none: such a delete can only free the folders.
  std::shared_ptr<storage::SpaceReserve> space_reserve;
  std::shared_ptr<const ProfileActivity> activity = std::make_shared<NoActivity>();
  std::shared_ptr<ProfileStopper> stopper;  // none: a running profile cannot be stopped first
  // Asks the safety gate; the permit is held until the action's work is over. None: allowed.
  BeginAction begin_action;
  RecordEvent record_event;  // none: nothing is recorded
  // The browser major version profiles present at launch, when the browser is known.
  std::function<std::optional<std::uint32_t>()> browser_major;
  EmitEvent emit;
};

class ProfileService {
 public:
  explicit ProfileService(ProfileServiceDeps deps);

  // One page (pages count from 1; 0 is the first) of the profiles matching the search (name,
  // id, group or tag), group and live status ("IDLE", "STARTING", "RUNNING_CHROMIUM", "RUNNING_LIGHT",
  // "RUNNING_<mode>"; "ERROR", which only the front end knows, matches none), most recently
  // changed first. A limit of 0 asks for 25; more than 500 gives 500. The reply's fleet counts
  // every stored profile whatever the query.
  ServiceResult<dto::ProfileListResponse> list(const dto::ProfileQuery& query) const;
  ServiceResult<dto::ProfileDto> get(const std::string& id) const;
  ServiceResult<dto::ProfileDto> create(const dto::CreateProfileDto& req) const;
  // Fields the request leaves out are cleared, except the identity (platform, resolution) and
  // the tags, which stay as they are.
  ServiceResult<dto::ProfileDto> update(const dto::UpdateProfileDto& req) const;
  // Running ones are stopped first (a failed stop is logged and the delete goes on); then the
  // rows with their cookies and snapshots, and the profile folders. The number deleted.
  ServiceResult<std::uint32_t> remove(const std::vector<std::string>& ids) const;
  // All or none: one profile that cannot be changed fails the call.
  ServiceResult<std::uint32_t> assign_group(const std::vector<std::string>& ids, const std::string& group) const;
  ServiceResult<dto::BatchCloneSummaryDto> clone(const dto::BatchCloneRequestDto& req) const;
  // Rows that cannot be read are counted as failed with their reason; the others are stored
  // with their cookies in one transaction. The rows are let go before that: a call at the
  // bridge's bound holds tens of megabytes of them, and imports may wait for their turn to write.
  ServiceResult<dto::ImportSummary> import_rows(std::vector<dto::ImportProfileDto> rows) const;
  // Every profile (newest first) or the given ones in the given order.
  ServiceResult<std::string> export_csv(const std::optional<std::vector<std::string>>& ids) const;

 private:
  dto::ProfileDto view(const storage::ProfileRecord& record) const;
  std::uint32_t presented_major(const std::optional<std::string>& requested) const;
  void record(dto::ProfileSource source, std::uint64_t count) const;

  ProfileServiceDeps deps_;
  // Imports that come at once make their profiles two at a time: each holds tens of megabytes of
  // them until its turn to write, and eight at the bridge's bound together passed a gigabyte.
  // Two keep the writer busy, one making its profiles while the other writes.
  static constexpr std::ptrdiff_t kImportsAtOnce = 2;
  mutable std::counting_semaphore<kImportsAtOnce> imports_{kImportsAtOnce};
};

}  // namespace brindlecrest::desktop::services
