#include "mcp/call_limit.hpp"

#include <fmt/format.h>

#include "mcp/page_session.hpp"

namespace brindlecrest::mcp::tools {

std::string CallLimit::overdue(std::string_view profile_id) const {
  std::string text = fmt::format(
      "The page of profile '{}' did not answer within the call's limit of {:g} s, while the call waited for {}. The "
      "page may be busy, or held by a script; the profile is free for the next call.",
      profile_id, static_cast<double>(limit_.count()) / 1000.0, waiting_for_);
  if (!session_) return text;
  return with_dialogs(std::move(text), session_->driver()->take_closed_dialogs());
}

std::string with_dialogs(std::string text, const std::vector<app::agent::ClosedDialog>& dialogs) {
  for (const auto& d : dialogs) text += "\nA JavaScript dialog of the page was closed: " + app::agent::describe(d);
  return text;
}

}  // namespace brindlecrest::mcp::tools
