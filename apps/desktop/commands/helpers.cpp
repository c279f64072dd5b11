#include "desktop/commands/helpers.hpp"

#include "desktop/commands/error.hpp"
#include "core/text.hpp"

namespace brindlecrest::desktop::commands {

namespace {

using core::ascii_lower;

}  // namespace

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
