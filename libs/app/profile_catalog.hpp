#pragma once

// The stored profiles as the desktop and the tool server list and read them: all of them newest
// created first, one of them, or a page of those a search, a group and the live profiles pick,
// with figures over every stored profile. Blocking (SQLite); each failure is the store's.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/database.hpp"
#include "storage/profile_record.hpp"

namespace brindlecrest::app {

inline constexpr std::uint32_t kDefaultProfilePageSize = 25;
inline constexpr std::uint32_t kMaxProfilePageSize = 500;

// What a page picks. Texts are trimmed; a blank one picks nothing.
struct ProfileListing {
  std::uint32_t page = 0;   // counted from 1; 0 is the first
  std::uint32_t limit = 0;  // 0 asks for 25; more than 500 gives 500
  std::optional<std::string> search;  // the name, id, group or a tag
  std::optional<std::string> group;
  // Only these profiles (none given: every profile), and never these: the caller's live-status
  // filter, as the profiles it names.
  std::optional<std::vector<std::string>> only_ids;
  std::vector<std::string> except_ids;
};

// Most recently changed first. The counts are clamped to 32 bits.
struct ProfileListPage {
  std::vector<storage::ProfileRecord> items;
  std::uint32_t total = 0;  // the profiles the listing picks
  std::uint32_t page = 1;
  std::uint32_t limit = kDefaultProfilePageSize;
  // Every stored profile, whatever the listing picks.
  std::uint32_t fleet_total = 0;
  std::uint32_t fleet_with_proxy = 0;
  std::vector<std::string> groups;
};

class ProfileCatalog {
 public:
  explicit ProfileCatalog(storage::Database db) : db_(std::move(db)) {}

  // Newest created first.
  storage::Result<std::vector<storage::ProfileRecord>> all() const;
  // ProfileNotFound carrying the id when there is none.
  storage::Result<storage::ProfileRecord> get(std::string_view id) const;
  storage::Result<ProfileListPage> page(const ProfileListing& listing) const;

 private:
  storage::Database db_;
};

}  // namespace brindlecrest::app
