/*
 * Keeps the registry of running browsers as one JSON text in a single settings row. Changes to one
 * entry go through `update`, which takes the lock, parses the row, lets a callback edit the map
 * and writes it back if the callback returns true; `replace` overwrites the row unread. An entry's
 * driver mark comes in two forms: `set_driver` leaves one without a process, while `claim_driver`
 * ties it to a process and a claim number, which `release_driver_claim` must match.
 */
#include "storage/browser_endpoints.hpp"

#include <algorithm>
#include <limits>
#include <mutex>

#include "core/json/value.hpp"
#include "storage/settings_repo.hpp"

namespace brindlecrest::storage::browser_endpoints {

namespace {

namespace json = core::json;

// The mutex is not recursive and callbacks run while it is held, so a `change`, `alive` or
// `tool_calls` function that called back into `load` or `update` would deadlock.
std::mutex& registry_lock() {
  static std::mutex m;
  return m;
}

std::optional<BrowserEndpoint> parse_endpoint(const json::Value& v) {
  if (!v.is_object()) return std::nullopt;
  const auto port = v.get_u64("debug_port");
  const auto started = v.get_u64("started_at");
  // The range is checked before the narrowing cast: 70000 would otherwise wrap to port 4464. Here
  // the whole entry is dropped.
  if (!port || *port > 65535 || !started) return std::nullopt;
  BrowserEndpoint e{static_cast<std::uint16_t>(*port), std::nullopt, *started, std::nullopt};
  // An absent or null pid is a valid entry without a process, but a pid of the wrong type or size
  // rejects the entry.
  if (const auto* pid = v.find("pid"); pid && !pid->is_null()) {
    const auto n = pid->as_u64();
    if (!n || *n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    e.pid = static_cast<std::uint32_t>(*n);
  }
  if (const auto* driver = v.find("driver"); driver && !driver->is_null()) {
    if (!driver->is_string()) return std::nullopt;
    e.driver = driver->string();
    // An unusable driver_pid does not reject the entry. The driver stays set without a process, so
    // `claim_driver` answers Busy until the mark is cleared or the entry is replaced.
    if (const auto* by = v.find("driver_pid"); by && !by->is_null()) {
      const auto n = by->as_u64();
      if (n && *n <= std::numeric_limits<std::uint32_t>::max()) e.driver_pid = static_cast<std::uint32_t>(*n);
      e.driver_claim = v.get_u64("driver_claim").value_or(0);
    }
  }
  if (const auto* tabs = v.find("assistant_tabs"); tabs && tabs->is_array()) {
    for (const auto& t : tabs->array_items()) {
      const auto id = t.get_string("target_id");
      if (!id || id->empty()) continue;
      // A missing opener becomes the empty string, the same form as a tab that has no opener.
      e.assistant_tabs.push_back(AssistantTab{std::string(*id), std::string(t.get_string("opener_id").value_or(""))});
    }
  }
  return e;
}

// One read-modify-write of the stored registry. `change` edits the map and says whether it
// must be written back.
Result<void> update(const Database& db, const std::function<bool(BrowserEndpoints&)>& change) {
  std::lock_guard lock(registry_lock());
  return SettingsRepository(db).update_app_setting(
      kRunningBrowserEndpointsKey, [&](const std::optional<std::string>& stored) -> std::optional<std::string> {
        // A missing row and unreadable text both start as an empty map, and members that `parse`
        // drops are gone from the row after the next write.
        BrowserEndpoints endpoints = stored ? parse(*stored) : BrowserEndpoints{};
        if (!change(endpoints)) return std::nullopt;
        return encode(endpoints);
      });
}

// Writes without reading what is stored.
Result<void> replace(const Database& db, const BrowserEndpoints& endpoints) {
  std::lock_guard lock(registry_lock());
  return SettingsRepository(db).put_app_setting(kRunningBrowserEndpointsKey, encode(endpoints));
}

}  // namespace

BrowserEndpoints parse(std::string_view text) {
  BrowserEndpoints out;
  auto doc = json::parse(text);
  if (!doc || !doc->is_object()) return out;
  for (const auto& member : doc->object_members())
    if (auto e = parse_endpoint(member.value)) out.emplace(member.key, std::move(*e));
  return out;
}

// Map order makes the text deterministic. One entry without a driver or tabs gives
// {"p1":{"debug_port":9222,"pid":null,"started_at":100}}.
std::string encode(const BrowserEndpoints& endpoints) {
  std::string out = "{";
  bool first = true;
  for (const auto& [id, e] : endpoints) {
    if (!first) out += ',';
    first = false;
    json::append_string(out, id);
    out += ":{\"debug_port\":";
    json::append_u64(out, e.debug_port);
    out += ",\"pid\":";
    if (e.pid) json::append_u64(out, *e.pid);
    else out += "null";
    out += ",\"started_at\":";
    json::append_u64(out, e.started_at);
    if (e.driver) {
      out += ",\"driver\":";
      json::append_string(out, *e.driver);
      // The claim number is written only beside a process, matching `parse`, which reads it only
      // when driver_pid is present.
      if (e.driver_pid) {
        out += ",\"driver_pid\":";
        json::append_u64(out, *e.driver_pid);
        out += ",\"driver_claim\":";
        json::append_u64(out, e.driver_claim);
      }
    }
    if (!e.assistant_tabs.empty()) {
      out += ",\"assistant_tabs\":[";
      for (std::size_t i = 0; i < e.assistant_tabs.size(); ++i) {
        if (i) out += ',';
        out += "{\"opener_id\":";
        json::append_string(out, e.assistant_tabs[i].opener_id);
        out += ",\"target_id\":";
        json::append_string(out, e.assistant_tabs[i].target_id);
        out += '}';
      }
      out += ']';
    }
    out += '}';
  }
  out += '}';
  return out;
}

Result<BrowserEndpoints> load(const Database& db) {
  std::lock_guard lock(registry_lock());
  auto text = TRY(SettingsRepository(db).get_app_setting(kRunningBrowserEndpointsKey));
  return text ? parse(*text) : BrowserEndpoints{};
}

Result<void> save(const Database& db, const BrowserEndpoints& endpoints) { return replace(db, endpoints); }

Result<void> publish(const Database& db, std::string_view profile_id, std::uint16_t debug_port,
                     std::optional<std::uint32_t> pid) {
  // A clock before 1970 is clamped to 0, since casting -1 to unsigned would give an enormous start
  // time.
  const auto now = static_cast<std::uint64_t>(std::max<std::int64_t>(db.unix_now(), 0));
  return update(db, [&](BrowserEndpoints& e) {
    // The whole entry is replaced, so the driver mark, claim and tabs of the profile's previous
    // browser do not carry over.
    e.insert_or_assign(std::string(profile_id), BrowserEndpoint{debug_port, pid, now, std::nullopt});
    return true;
  });
}

Result<void> withdraw(const Database& db, std::string_view profile_id) {
  return update(db, [&](BrowserEndpoints& e) {
    auto it = e.find(profile_id);
    if (it == e.end()) return false;
    e.erase(it);
    return true;
  });
}

// Stores an empty object; the row itself stays.
Result<void> clear(const Database& db) { return replace(db, {}); }

// `load` takes the lock, so this must not. The result is a copy that may be outdated on return;
// taking the page needs `claim_driver`.
Result<std::optional<BrowserEndpoint>> lookup(const Database& db, std::string_view profile_id) {
  auto all = TRY(load(db));
  auto it = all.find(profile_id);
  if (it == all.end()) return std::optional<BrowserEndpoint>{};
  return std::optional<BrowserEndpoint>(it->second);
}

Result<Marked> set_driver(const Database& db, std::string_view profile_id, std::string_view driver,
                          const std::function<bool(std::uint32_t)>& tool_calls) {
  Marked out = Marked::NoEntry;
  TRY(update(db, [&](BrowserEndpoints& e) {
    auto it = e.find(profile_id);
    if (it == e.end()) return false;
    // Without `tool_calls` this check is skipped and a running call's mark is overwritten.
    if (tool_calls && held_by_tool_call(it->second, tool_calls)) {
      out = Marked::ToolCall;
      return false;
    }
    it->second.driver = std::string(driver);
    // Dropping the process and number keeps a late release by the displaced call from matching and
    // clearing this new mark.
    it->second.driver_pid.reset();
    it->second.driver_claim = 0;
    out = Marked::Marked;
    return true;
  }));
  return out;
}

Result<void> clear_driver(const Database& db, std::string_view profile_id) {
  return update(db, [&](BrowserEndpoints& e) {
    auto it = e.find(profile_id);
    // Whose mark it is goes unchecked: a running call's claim is cleared too.
    if (it == e.end() || !it->second.driver) return false;
    it->second.driver.reset();
    it->second.driver_pid.reset();
    it->second.driver_claim = 0;
    return true;
  });
}

bool held_by_tool_call(const BrowserEndpoint& entry, const std::function<bool(std::uint32_t)>& alive) {
  return entry.driver && entry.driver_pid && alive(*entry.driver_pid);
}

Result<DriverClaim> claim_driver(const Database& db, std::string_view profile_id, std::string_view driver,
                                 std::uint32_t pid, std::uint64_t claim,
                                 const std::function<bool(std::uint32_t)>& alive) {
  DriverClaim out;
  TRY(update(db, [&](BrowserEndpoints& e) {
    auto it = e.find(profile_id);
    if (it == e.end()) return false;
    auto& entry = it->second;
    // With driver_pid 500, a caller with pid 500 takes over without `alive` being asked; caller
    // 700 succeeds only if alive(500) is false. A driver without a process never lapses.
    const bool lapsed = entry.driver_pid && (*entry.driver_pid == pid || !alive(*entry.driver_pid));
    if (entry.driver && !lapsed) {
      out.outcome = DriverClaim::Outcome::Busy;
      out.entry = entry;
      return false;
    }
    entry.driver = std::string(driver);
    entry.driver_pid = pid;
    // Numbers must differ between calls of one process: once claim 8 replaces claim 7, releasing 7
    // finds no match and leaves 8 in place.
    entry.driver_claim = claim;
    out.outcome = DriverClaim::Outcome::Claimed;
    out.entry = entry;
    return true;
  }));
  return out;
}

Result<bool> record_assistant_tab(const Database& db, std::string_view profile_id, std::uint32_t pid,
                                  const AssistantTab& tab) {
  bool recorded = false;
  TRY(update(db, [&](BrowserEndpoints& e) {
    auto it = e.find(profile_id);
    // An empty optional differs from every pid, so an entry published without a process records no
    // tabs.
    if (it == e.end() || it->second.pid != pid) return false;
    // Set before the duplicate check, so a tab already listed reports true though nothing is
    // written.
    recorded = true;
    auto& tabs = it->second.assistant_tabs;
    if (std::any_of(tabs.begin(), tabs.end(), [&](const AssistantTab& t) { return t.target_id == tab.target_id; }))
      return false;
    tabs.push_back(tab);
    // New tabs go at the end, so trimming cuts from the front: with 65 tabs, end minus 64 is the
    // second element and one tab goes.
    if (tabs.size() > kMaxAssistantTabs) tabs.erase(tabs.begin(), tabs.end() - kMaxAssistantTabs);
    return true;
  }));
  return recorded;
}

Result<void> forget_assistant_tabs(const Database& db, std::string_view profile_id, std::uint32_t pid,
                                   const std::vector<std::string>& targets) {
  return update(db, [&](BrowserEndpoints& e) {
    auto it = e.find(profile_id);
    if (it == e.end() || it->second.pid != pid) return false;
    // The count of removed tabs decides the write; if no target matches, the row is left alone.
    return std::erase_if(it->second.assistant_tabs, [&](const AssistantTab& t) {
             return std::find(targets.begin(), targets.end(), t.target_id) != targets.end();
           }) > 0;
  });
}

Result<void> release_driver_claim(const Database& db, std::string_view profile_id, std::uint32_t pid,
                                  std::uint64_t claim) {
  return update(db, [&](BrowserEndpoints& e) {
    auto it = e.find(profile_id);
    // A mark since cleared, taken over or replaced by a new browser's entry fails this test, and
    // the release then does nothing and still succeeds.
    if (it == e.end() || it->second.driver_pid != pid || it->second.driver_claim != claim) return false;
    it->second.driver.reset();
    it->second.driver_pid.reset();
    it->second.driver_claim = 0;
    return true;
  });
}

}  // namespace brindlecrest::storage::browser_endpoints
