// Lays out a data folder the way Brindlecrest Desktop leaves it, for the tool-server client
// tests: the store, a profile whose lease a desktop run holds, a browser published as running.
//
//   bc_mcp_store_fixture store DIR
//   bc_mcp_store_fixture profiles DIR COUNT            (names of 128 characters)
//   bc_mcp_store_fixture lease DIR PROFILE RUN
//   bc_mcp_store_fixture lease-owner DIR PROFILE       (prints the holder's run id)
//   bc_mcp_store_fixture lease-generation DIR PROFILE  (prints the generation)
//   bc_mcp_store_fixture publish DIR PROFILE PORT PID

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "app/database_open.hpp"
#include "platform/app_paths.hpp"
#include "storage/browser_endpoints.hpp"
#include "storage/lease_repo.hpp"
#include "storage/profile_repo.hpp"

namespace {

namespace bc = brindlecrest;

int usage() {
  std::fprintf(stderr,
               "usage: bc_mcp_store_fixture store DIR | profiles DIR COUNT | lease DIR PROFILE RUN | lease-owner DIR "
               "PROFILE | lease-generation DIR PROFILE | publish DIR PROFILE PORT PID\n");
  return 2;
}

template <class R>
bool ok(const R& r, const char* what) {
  if (r) return true;
  std::fprintf(stderr, "bc_mcp_store_fixture: %s: %s\n", what, r.error().display().c_str());
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  const std::string_view command = argv[1];
  auto db = bc::app::open_database(bc::platform::AppPaths(argv[2]));
  if (!ok(db, "opening the store")) return 1;
  if (command == "store") return 0;
  if (command == "profiles" && argc == 4) {
    std::vector<bc::storage::ProfileRecord> records(std::strtoul(argv[3], nullptr, 10));
    for (std::size_t i = 0; i < records.size(); ++i) {
      auto& r = records[i];
      r.id = "bulk-" + std::to_string(i);
      r.name = "Bulk " + std::to_string(i) + " ";
      r.name.resize(128, 'n');
      r.group_id = "default";
      r.created_at = r.updated_at = db->unix_now();
    }
    return ok(bc::storage::ProfileRepository(*db).save_profiles(records), "saving the profiles") ? 0 : 1;
  }
  if ((command == "lease-owner" || command == "lease-generation") && argc == 4) {
    auto lease = bc::storage::LeaseRepository(*db).get_profile_lease(argv[3]);
    if (!ok(lease, "reading the lease")) return 1;
    if (!*lease) return 1;
    if (command == "lease-owner") std::printf("%s\n", (*lease)->owner_run_id.c_str());
    else std::printf("%lld\n", static_cast<long long>((*lease)->generation));
    return 0;
  }
  if (command == "lease" && argc == 5) {
    bc::storage::ProfileRecord profile;
    profile.id = argv[3];
    profile.name = std::string("Leased ") + argv[3];
    profile.group_id = "default";
    profile.created_at = profile.updated_at = db->unix_now();
    if (!ok(bc::storage::ProfileRepository(*db).save_profile(profile), "saving the profile")) return 1;
    auto lease = bc::storage::LeaseRepository(*db).acquire_profile_lease(argv[3], argv[4], 3600);
    return ok(lease, "taking the lease") ? 0 : 1;
  }
  if (command == "publish" && argc == 6) {
    const auto port = static_cast<std::uint16_t>(std::strtoul(argv[4], nullptr, 10));
    const auto pid = static_cast<std::uint32_t>(std::strtoul(argv[5], nullptr, 10));
    return ok(bc::storage::browser_endpoints::publish(*db, argv[3], port, pid), "publishing the browser") ? 0 : 1;
  }
  return usage();
}
