#include "app/profile_catalog.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "core/text.hpp"
#include "storage/profile_repo.hpp"

namespace brindlecrest::app {

namespace {

std::optional<std::string> trimmed(const std::optional<std::string>& text) {
  if (!text || core::is_blank(*text)) return std::nullopt;
  return std::string(core::trim_white_space(*text));
}

std::uint32_t count(std::int64_t n) {
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(n, 0, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace

storage::Result<std::vector<storage::ProfileRecord>> ProfileCatalog::all() const {
  return storage::ProfileRepository(db_).list_profiles();
}

storage::Result<storage::ProfileRecord> ProfileCatalog::get(std::string_view id) const {
  return storage::ProfileRepository(db_).get_profile(id);
}

storage::Result<ProfileListPage> ProfileCatalog::page(const ProfileListing& listing) const {
  storage::ProfileListQuery q;
  const std::uint32_t limit =
      listing.limit == 0 ? kDefaultProfilePageSize : std::min(listing.limit, kMaxProfilePageSize);
  const std::uint32_t page = std::max<std::uint32_t>(listing.page, 1);
  q.limit = limit;
  q.offset = static_cast<std::int64_t>(page - 1) * limit;
  q.search = trimmed(listing.search);
  q.group_id = trimmed(listing.group);
  q.only_ids = listing.only_ids;
  q.except_ids = listing.except_ids;
  storage::ProfileRepository repo(db_);
  auto found = repo.query_profiles(q);
  if (!found) return core::Err(std::move(found).error());
  auto fleet = repo.fleet();
  if (!fleet) return core::Err(std::move(fleet).error());
  ProfileListPage out;
  out.items = std::move(found->items);
  out.total = count(found->total);
  out.page = page;
  out.limit = limit;
  out.fleet_total = count(fleet->total);
  out.fleet_with_proxy = count(fleet->with_proxy);
  out.groups = std::move(fleet->groups);
  return out;
}

}  // namespace brindlecrest::app
