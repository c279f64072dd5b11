#pragma once

// The tray menu's texts in the interface language. Until the front end sends its labels the
// tray shows the English ones; a change takes effect through the refresh hook the tray installs.

#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "desktop/dto/app_error.hpp"
#include "desktop/dto/tray_records.hpp"

namespace brindlecrest::desktop::services {

inline constexpr std::size_t kMaxTrayLabelChars = 160;

// The first failing label in field order: "Tray label `<key>` is empty" (nothing but white
// space) or "... is longer than 160 characters"; none when all nine are fit to show.
std::optional<std::string> validate_tray_labels(const dto::TrayLabels& labels);

dto::TrayLabels default_tray_labels();

class TrayTexts;
// The command's work: `InvalidInput` with the check's message, the labels left as they were;
// else the labels kept and the tray refreshed.
core::Result<void, dto::AppErrorDto> set_tray_labels(TrayTexts& tray, dto::TrayLabels labels);

class TrayTexts {
 public:
  dto::TrayLabels labels() const;
  // Keeps labels that passed `validate_tray_labels`, then calls the refresh hook.
  void set_labels(dto::TrayLabels labels);
  // The tray's own refresh; called after every change, outside the lock.
  void on_change(std::function<void(const dto::TrayLabels&)> refresh);

 private:
  mutable std::mutex mu_;
  dto::TrayLabels labels_ = default_tray_labels();
  std::function<void(const dto::TrayLabels&)> refresh_;
};

}  // namespace brindlecrest::desktop::services
