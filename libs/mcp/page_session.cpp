#include "mcp/page_session.hpp"

#include <map>

#include "browser/cdp/page.hpp"
#include "core/log/log.hpp"
#include "mcp/protocol.hpp"
#include "mcp/router.hpp"

namespace brindlecrest::mcp::tools {

namespace {

constexpr std::uint32_t kDiscoveryAttempts = 4;

struct Kept {
  std::shared_ptr<PageSession> session;
  std::uint64_t used = 0;
};

struct Sessions {
  std::mutex mu;
  std::map<std::string, Kept, std::less<>> by_profile;
  std::uint64_t clock = 0;
};

Sessions& sessions() {
  static Sessions* s = new Sessions();  // outlives every call; its connections close in close_page_sessions
  return *s;
}

std::shared_ptr<PageSession> kept_for(std::string_view profile_id, std::uint16_t port, std::uint32_t pid) {
  auto& s = sessions();
  std::lock_guard lock(s.mu);
  auto it = s.by_profile.find(profile_id);
  if (it == s.by_profile.end() || !it->second.session->serves(port, pid)) return nullptr;
  it->second.used = ++s.clock;
  return it->second.session;
}

// Keeps `fresh` unless another call kept a session for the same browser meanwhile.
std::shared_ptr<PageSession> keep(const std::string& profile_id, std::shared_ptr<PageSession> fresh,
                                  std::uint16_t port, std::uint32_t pid) {
  auto& s = sessions();
  std::shared_ptr<PageSession> dropped;
  std::shared_ptr<PageSession> evicted;
  std::shared_ptr<PageSession> out;
  {
    std::lock_guard lock(s.mu);
    auto& slot = s.by_profile[profile_id];
    if (slot.session && slot.session->serves(port, pid)) {
      dropped = std::move(fresh);
    } else {
      dropped = std::exchange(slot.session, std::move(fresh));
    }
    slot.used = ++s.clock;
    out = slot.session;
    if (s.by_profile.size() > kMaxKeptPages) {
      auto oldest = s.by_profile.begin();
      for (auto it = s.by_profile.begin(); it != s.by_profile.end(); ++it)
        if (it->second.used < oldest->second.used) oldest = it;
      evicted = std::move(oldest->second.session);
      s.by_profile.erase(oldest);
    }
  }
  for (auto* gone : {&dropped, &evicted})
    if (*gone) (*gone)->page().client->shutdown();
  return out;
}

}  // namespace

bool PageSession::serves(std::uint16_t port, std::uint32_t pid) const {
  return page_.port == port && page_.pid == pid && !page_.client->cancel_token().is_cancelled();
}

void PageSession::remember(const browser::page_snapshot::PageSnapshot& snapshot) {
  std::vector<browser::page_snapshot::SnapshotActionTarget> refs;
  refs.reserve(snapshot.elements.size());
  for (const auto& e : snapshot.elements) refs.push_back(e.to_action_target());
  const auto document = driver_->documents();
  std::lock_guard lock(mu_);
  refs_ = std::move(refs);
  refs_document_ = document;
}

core::Result<proto::SelectorConfig, ToolFailure> PageSession::element(std::string_view ref) {
  const auto document = driver_->documents();
  std::lock_guard lock(mu_);
  const std::string quoted = "'" + std::string(ref) + "'";
  if (!refs_document_)
    return fail("Ref " + quoted + " names an element of the last page snapshot, and there is none of profile '" +
                profile_id_ + "' yet: read the page first (brindlecrest_browser_inspect).");
  if (document != refs_document_)
    return fail("The page of profile '" + profile_id_ + "' has changed since the snapshot that named ref " + quoted +
                ": read the page again and use its refs.");
  std::size_t n = 0;
  for (char c : ref.substr(1)) {
    n = n * 10 + static_cast<std::size_t>(c - '0');
    if (n > refs_.size()) break;
  }
  if (n == 0 || n > refs_.size())
    return fail("Ref " + quoted + " is not in the last page snapshot of profile '" + profile_id_ + "', which names " +
                (refs_.empty() ? std::string("no element") : "e1 to e" + std::to_string(refs_.size())) + ".");
  const auto& t = refs_[n - 1];
  return proto::SelectorConfig{t.selector, t.xpath, t.text};
}

bool is_element_ref(std::string_view selector) {
  if (selector.size() < 2 || selector.size() > 12 || selector[0] != 'e' || selector[1] == '0') return false;
  for (char c : selector.substr(1))
    if (c < '0' || c > '9') return false;
  return true;
}

boost::asio::awaitable<core::Result<std::shared_ptr<PageSession>, ToolFailure>> page_session(
    std::filesystem::path data_dir, std::string profile_id, bool busy_check) {
  auto find = find_published_browser(std::move(data_dir), profile_id);
  auto found = co_await std::move(find);
  if (!found) co_return core::Err(found.error());
  if (busy_check && found->driver) co_return core::Err(ToolFailure{busy_message(profile_id, *found->driver)});
  if (!found->pid) co_return core::Err(ToolFailure{not_running_message(profile_id)});
  if (auto kept = kept_for(profile_id, found->debug_port, *found->pid)) co_return kept;
  auto aw = browser::cdp::connect_page(found->debug_port, *found->pid, kDiscoveryAttempts);
  auto target = co_await std::move(aw);
  if (!target) {
    core::log::debug(kToolsTarget, "The debugging port of a published browser does not answer",
                     {{"profile_id", profile_id}, {"error", target.error().display()}});
    co_return core::Err(ToolFailure{not_running_message(profile_id)});
  }
  auto fresh = std::make_shared<PageSession>(
      profile_id, app::agent::PageConnection{found->pid, target->client, found->debug_port});
  co_return keep(profile_id, std::move(fresh), found->debug_port, *found->pid);
}

void forget_page_session(std::string_view profile_id, const std::shared_ptr<PageSession>& session) {
  auto& s = sessions();
  {
    std::lock_guard lock(s.mu);
    auto it = s.by_profile.find(profile_id);
    if (it == s.by_profile.end() || it->second.session != session) return;
    s.by_profile.erase(it);
  }
  session->page().client->shutdown();
}

void close_page_sessions() {
  auto& s = sessions();
  std::map<std::string, Kept, std::less<>> all;
  {
    std::lock_guard lock(s.mu);
    all.swap(s.by_profile);
  }
  for (auto& [id, kept] : all) kept.session->page().client->shutdown();
}

}  // namespace brindlecrest::mcp::tools
