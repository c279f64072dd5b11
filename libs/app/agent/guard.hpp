#pragma once

// Decides, before the agent acts on a page, whether the action runs at once, waits for the
// user's approval, or does not run at all; and the plain address check for planned workflows.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/web_address.hpp"
#include "core/json/record.hpp"

namespace brindlecrest::app::agent {

enum class AutonomyMode : std::uint8_t { AskEachStep, Auto };

struct GuardContext {
  std::set<std::string> known_hosts;  // normalized
  AutonomyMode mode = AutonomyMode::AskEachStep;
  bool injection_suspected = false;
  bool vietnamese = false;
};

struct GuardDecision {
  enum class Kind : std::uint8_t { Allow, Ask, Block };
  Kind kind = Kind::Allow;
  std::string reason;

  static GuardDecision allow() { return {}; }
  static GuardDecision ask(std::string reason) { return {Kind::Ask, std::move(reason)}; }
  static GuardDecision block(std::string reason) { return {Kind::Block, std::move(reason)}; }
  friend bool operator==(const GuardDecision&, const GuardDecision&) = default;
};

namespace guard {

GuardDecision ordinary_decision(const GuardContext& ctx);
// click and hover: a risky word in the element's name is asked even in Auto.
GuardDecision check_pointer_target(const GuardContext& ctx, std::string_view element_name);
GuardDecision check_typing(const GuardContext& ctx, bool secret_field, std::string_view text);
// navigate, and any navigation the agent's action starts: judged on the address as the
// browser will parse it.
GuardDecision check_navigation(const GuardContext& ctx, std::string_view url);

// A document a page loads while the agent drives it (a redirect hop, a frame, a tab it opens,
// what it loads by itself), and the page before a read: what the tool server's rule refuses is
// refused, except a local address whose host the user named or approved in this session;
// link-local never. Why, or none.
std::optional<std::string> check_document(const GuardContext& ctx, std::string_view url);
// Where such a document was served from: a name that led to this computer or the local network
// is refused unless it is itself a local name the user named or approved. Why, or none.
std::optional<std::string> check_served_from(const GuardContext& ctx, std::string_view url, std::string_view remote_ip,
                                             std::optional<std::uint16_t> remote_port, std::string_view address_space);

bool is_placeholder(std::string_view text);
bool is_known_host(const GuardContext& ctx, std::string_view host);
std::vector<std::string> hosts_in_text(std::string_view text);
// Planned workflow addresses: the first problem, in English. A placeholder may stand for the
// whole address or its start (scheme and host, checked once filled in); elsewhere the text
// around the placeholders must already be a web address.
std::optional<std::string> check_url(std::string_view url);
}  // namespace guard

namespace session {
// Adds the normalized host of the address to the set; an address without one changes nothing.
void page_host(std::set<std::string>& known_hosts, std::string_view url);
}  // namespace session

}  // namespace brindlecrest::app::agent

namespace brindlecrest::core::json {
template <>
struct Enum<app::agent::AutonomyMode> {
  using E = app::agent::AutonomyMode;
  static constexpr std::string_view name = "AutonomyMode";
  static constexpr std::string_view module = "brindlecrest_app::agent::guard";
  static constexpr std::string_view doc = "How much the agent may do without asking.";
  static constexpr std::array names = {json::name(E::AskEachStep, "ask_each_step"), json::name(E::Auto, "auto")};
};
}  // namespace brindlecrest::core::json
