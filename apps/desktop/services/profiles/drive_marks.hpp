#pragma once

// The desktop's own automation of a profile's page (a macro playing, a recording, a
// synchronizer session, the agent) marked in the registry of running browsers, which the tool
// server reads before it acts on the page; refused while an assistant's call acts on it.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "app/browser_registry.hpp"
#include "core/result.hpp"
#include "desktop/errors/drive_mark_error.hpp"
#include "storage/database.hpp"

namespace brindlecrest::desktop::services {

// A profile's mark as driven, held until released or dropped; an empty one marks nothing.
class DriveMark {
 public:
  DriveMark() = default;
  explicit DriveMark(app::DriverGuard guard) : guard_(std::make_unique<app::DriverGuard>(std::move(guard))) {}
  DriveMark(DriveMark&&) noexcept = default;
  DriveMark& operator=(DriveMark&&) noexcept = default;
  DriveMark(const DriveMark&) = delete;
  DriveMark& operator=(const DriveMark&) = delete;
  ~DriveMark() = default;

  // Gives the mark back now (blocking: it writes the registry); harmless twice.
  void release() { guard_.reset(); }
  bool held() const { return guard_ != nullptr; }

 private:
  std::unique_ptr<app::DriverGuard> guard_;
};

template <class T>
using DriveMarkResult = core::Result<T, errors::DriveMarkError>;

// The mark, or the refusal. Blocking.
using MarkDriven = std::function<DriveMarkResult<DriveMark>(std::string_view profile_id, std::string_view driver)>;

MarkDriven mark_driven_in(storage::Database db);

// `mark` run as a blocking job; an empty one marks nothing (an empty mark).
boost::asio::awaitable<DriveMarkResult<DriveMark>> mark_profile_driven(MarkDriven mark, std::string profile_id,
                                                                       std::string driver);

}  // namespace brindlecrest::desktop::services
