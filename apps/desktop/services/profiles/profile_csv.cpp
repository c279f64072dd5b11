#include "desktop/services/profiles/profile_csv.hpp"

#include "desktop/services/profiles/profile_import.hpp"

namespace brindlecrest::desktop::services {

std::string csv_cell(std::string_view text) {
  const bool formula = !text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos;
  if (!formula && text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string out = "\"";
  if (formula) out += '\'';
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

std::string profiles_csv(const std::vector<dto::ProfileDto>& profiles, const std::vector<std::string>& proxies) {
  std::string out(kProfilesCsvHeader);
  out += "\r\n";
  for (std::size_t i = 0; i < profiles.size(); ++i) {
    const auto& p = profiles[i];
    const std::string_view cells[] = {p.id,
                                      p.name,
                                      p.group_name,
                                      i < proxies.size() ? std::string_view(proxies[i]) : std::string_view(),
                                      p.os_platform ? std::string_view(*p.os_platform) : std::string_view(),
                                      p.user_agent ? std::string_view(*p.user_agent) : std::string_view(),
                                      {},
                                      p.notes ? std::string_view(*p.notes) : std::string_view(),
                                      dto::status_name(p.status),
                                      p.start_url ? std::string_view(*p.start_url) : std::string_view()};
    const std::string tags = join_tags(p.tags);
    for (std::size_t c = 0; c < std::size(cells); ++c) {
      if (c) out += ',';
      out += csv_cell(c == 6 ? std::string_view(tags) : cells[c]);
    }
    out += "\r\n";
  }
  return out;
}

}  // namespace brindlecrest::desktop::services
