#include "desktop/commands/helpers.hpp"

#include "desktop/commands/error.hpp"
#include "desktop/services/macros/macro_playback.hpp"
#include "desktop/state/app_state.hpp"
#include "core/text.hpp"
#include "storage/profile_repo.hpp"

namespace brindlecrest::desktop::commands {

namespace {

using core::ascii_lower;

}  // namespace

CommandResult<void> require_profile_running(const AppState& state, std::string_view profile_id) {
  const AppServices& app = state.services();
  return require_profile_running(app.db, app.is_running, profile_id);
}

CommandResult<void> require_profile_running(const storage::Database& db,
                                            const std::function<bool(std::string_view)>& is_running,
                                            std::string_view profile_id) {
  if (core::trim_white_space(profile_id).empty()) return core::Ok;
  if (is_running(profile_id)) return core::Ok;
  std::string name(profile_id);
  if (auto profile = storage::ProfileRepository(db).get_profile(profile_id)) name = profile->name;
  return core::Err(dto::AppErrorDto::conflict(
      "Profile '" + name + "' is not running. Please launch the profile before executing workflow."));
}

std::map<std::string, std::string> profile_template_variables(const AppState& state, std::string_view profile_id) {
  auto vars = services::profile_template_variables(state.services().db, profile_id);
  return {std::make_move_iterator(vars.begin()), std::make_move_iterator(vars.end())};
}

dto::SaveAiProviderInput apply_cloud_endpoint(std::string_view portal_url, dto::SaveAiProviderInput provider) {
  if (ascii_lower(core::trim_white_space(provider.provider_type)) != dto::kCloudProviderType) return provider;
  while (!portal_url.empty() && portal_url.back() == '/') portal_url.remove_suffix(1);
  provider.api_endpoint = std::string(portal_url) + "/api/ai";
  provider.api_key.reset();
  return provider;
}

dto::AppErrorDto str_replace_display(std::string_view message, std::string_view profile_id,
                                     const std::optional<std::string>& profile_name) {
  std::string out(message);
  if (profile_name) {
    const std::string from = "'" + std::string(profile_id) + "'";
    const std::string to = "'" + *profile_name + "'";
    for (std::size_t at = out.find(from); at != std::string::npos; at = out.find(from, at + to.size())) {
      out.replace(at, from.size(), to);
    }
  }
  return dto::AppErrorDto::conflict(std::move(out));
}


}  // namespace brindlecrest::desktop::commands
