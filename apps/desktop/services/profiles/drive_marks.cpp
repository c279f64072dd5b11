#include "desktop/services/profiles/drive_marks.hpp"

#include "core/async/runtime.hpp"

namespace brindlecrest::desktop::services {

MarkDriven mark_driven_in(storage::Database db) {
  return [db = std::move(db)](std::string_view profile_id, std::string_view driver) -> DriveMarkResult<DriveMark> {
    auto claimed = app::browser_registry::claim_driven(db, profile_id, driver);
    if (!claimed)
      return core::Err(errors::DriveMarkError{errors::DriveMarkError::Kind::Busy, std::move(claimed).error()});
    return DriveMark(std::move(*claimed));
  };
}

boost::asio::awaitable<DriveMarkResult<DriveMark>> mark_profile_driven(MarkDriven mark, std::string profile_id,
                                                                       std::string driver) {
  if (!mark) co_return DriveMark();
  auto job = core::async::spawn_blocking(
      [mark = std::move(mark), id = std::move(profile_id), driver = std::move(driver)] { return mark(id, driver); });
  auto done = co_await job.join();
  if (!done)
    co_return core::Err(errors::DriveMarkError{errors::DriveMarkError::Kind::Internal,
                                               "Could not mark the profile as driven: " + done.error().display()});
  co_return std::move(*done);
}

}  // namespace brindlecrest::desktop::services
