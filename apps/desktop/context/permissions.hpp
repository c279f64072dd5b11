#pragma once

// Which window may call which of the window shell's built-in commands ("plugin:" keys). The
// admitted table is fixed data: one key per built-in command that some window may call, each
// with the windows it is granted to. Calls of the application's own commands from its own pages
// are not held against it.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "desktop/context/context_error.hpp"

namespace brindlecrest::desktop::context {

// "plugin:" + family without a leading "core:" + "|" + command ("plugin:app|version").
std::string command_key(std::string_view family, std::string_view command);
// "allow-" or "deny-" + the command with underscores turned into hyphens.
std::string permission_identifier(bool allow, std::string_view command);

// "core:resources:default" -> {"core:resources", "default"}: family names hold colons, so the
// identifier is what follows the last colon. No colon: the whole text is the identifier.
struct QualifiedIdentifier {
  std::string family;
  std::string identifier;
};
QualifiedIdentifier split_qualified(std::string_view text);

// A window or web-view label pattern ("*", "?", "[...]"), matched against the whole label,
// case-sensitively.
class LabelPattern {
 public:
  // Fails on an unclosed bracket.
  static core::Result<LabelPattern, ContextError> compile(std::string_view text);
  bool matches(std::string_view label) const;
  const std::string& text() const { return text_; }

 private:
  explicit LabelPattern(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

struct ResolvedEntry {
  std::optional<std::string> remote_url;  // absent: calls from our own pages only
  std::vector<LabelPattern> windows;
  std::vector<LabelPattern> webviews;
  std::optional<std::uint64_t> scope_id;
};

using ResolvedCommands = std::map<std::string, std::vector<ResolvedEntry>, std::less<>>;

// Where a call comes from, as the window shell judges it.
struct CallSite {
  std::string_view window_label;
  std::string_view webview_label;
  bool local = true;     // the page belongs to our own front end
  std::string_view url;  // the page's address, for remote calls
};

struct AccessRefused {
  std::string command;
  std::string display() const;
};

// The window shell's internal command that fetches its channels' data: admitted without a key.
inline constexpr std::string_view kChannelFetchCommand = "plugin:__shell|fetch_channel_data";

// The windows the admitted table grants to, in entry order.
inline constexpr std::string_view kCapabilityWindows[] = {"automation", "inspector", "main"};

class PermissionAuthority {
 public:
  // Builds the admitted table from its data; fails only when a label does not compile.
  static core::Result<PermissionAuthority, ContextError> build();

  // The entries that admit the call, in table order (empty for calls admitted without a key),
  // or the refusal naming the command.
  core::Result<std::vector<const ResolvedEntry*>, AccessRefused> admit(std::string_view command,
                                                                       const CallSite& site) const;

  const ResolvedCommands& allowed() const { return allowed_; }
  const ResolvedCommands& denied() const { return denied_; }
  bool checks_own_commands() const { return check_own_commands_; }

 private:
  PermissionAuthority() = default;
  ResolvedCommands allowed_;
  ResolvedCommands denied_;
  bool check_own_commands_ = false;
};

}  // namespace brindlecrest::desktop::context
