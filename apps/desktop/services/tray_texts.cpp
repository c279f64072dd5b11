#include "desktop/services/tray_texts.hpp"

#include <array>
#include <string_view>
#include <utility>

#include "core/text.hpp"

namespace brindlecrest::desktop::services {

namespace {

// Characters of UTF-8 text: every byte but the continuation bytes starts one.
std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

}  // namespace

std::optional<std::string> validate_tray_labels(const dto::TrayLabels& labels) {
  const std::array<std::pair<std::string_view, const std::string*>, 9> fields = {{
      {"open", &labels.open},
      {"status_idle", &labels.status_idle},
      {"status_running", &labels.status_running},
      {"issues_summary", &labels.issues_summary},
      {"issue_workflow_failed", &labels.issue_workflow_failed},
      {"issue_profile_start_failed", &labels.issue_profile_start_failed},
      {"stop_all", &labels.stop_all},
      {"quit", &labels.quit},
      {"quit_running", &labels.quit_running},
  }};
  for (const auto& [key, text] : fields) {
    if (core::is_blank(*text)) return "Tray label `" + std::string(key) + "` is empty";
    if (char_count(*text) > kMaxTrayLabelChars)
      return "Tray label `" + std::string(key) + "` is longer than " + std::to_string(kMaxTrayLabelChars) +
             " characters";
  }
  return std::nullopt;
}

dto::TrayLabels default_tray_labels() {
  return {"Open Brindlecrest",
          "No profiles running",
          "Profiles running: {{count}}",
          "Issues to review: {{count}}",
          "Workflow failed: {{detail}}",
          "Profile failed to start: {{detail}}",
          "Stop all profiles",
          "Quit Brindlecrest",
          "Quit and stop running profiles ({{count}})"};
}

dto::TrayLabels TrayTexts::labels() const {
  std::lock_guard lock(mu_);
  return labels_;
}

void TrayTexts::set_labels(dto::TrayLabels labels) {
  std::function<void(const dto::TrayLabels&)> refresh;
  {
    std::lock_guard lock(mu_);
    labels_ = labels;
    refresh = refresh_;
  }
  if (refresh) refresh(labels);
}

void TrayTexts::on_change(std::function<void(const dto::TrayLabels&)> refresh) {
  std::lock_guard lock(mu_);
  refresh_ = std::move(refresh);
}

core::Result<void, dto::AppErrorDto> set_tray_labels(TrayTexts& tray, dto::TrayLabels labels) {
  if (auto bad = validate_tray_labels(labels)) return core::Err(dto::AppErrorDto::invalid_input(std::move(*bad)));
  tray.set_labels(std::move(labels));
  return core::Ok;
}

}  // namespace brindlecrest::desktop::services
