#pragma once

// Recordings of running profiles for the front end: at most one live recorder per profile, its
// actions forwarded as events, and at the end a normalized sequence saved in the macro library.
// While a recording runs it is checkpointed to a recovery file; a failed save leaves it there.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/macro_library.hpp"
#include "browser/browser_error.hpp"
#include "browser/cdp/cdp_client.hpp"
#include "core/async/cancellation.hpp"
#include "core/result.hpp"
#include "desktop/dto/run_records.hpp"
#include "desktop/errors/macro_recording_error.hpp"
#include "desktop/services/profiles/drive_marks.hpp"
#include "desktop/services/profiles/profile_pages.hpp"
#include "desktop/services/profiles/profile_runtime.hpp"
#include "desktop/services/profiles/profile_service.hpp"
#include "proto/macro.hpp"

namespace brindlecrest::browser::recorder {
class Recorder;
}

namespace brindlecrest::desktop::services {

inline constexpr std::string_view kRecoveredPrefix = "recovered-";
inline constexpr std::string_view kRecoveredSuffix = " (recovered)";

using errors::MacroRecordingError;

template <class T>
using MacroRecordingResult = core::Result<T, MacroRecordingError>;

using PageConnect =
    std::function<boost::asio::awaitable<core::Result<std::shared_ptr<browser::cdp::CdpClient>, ProfilePageError>>(
        std::string profile_id)>;

// What one command needs of the application around it.
struct MacroRecordingDeps {
  core::async::CancellationToken stopping;
  BeginAction begin_action;  // empty: nothing is gated
  PageConnect connect;
  // "recorder:action_recorded" goes out through this; may be empty.
  std::function<void(std::string_view event, std::string payload)> emit;
  // Marks the profile as driven by the recording while it runs; empty: not marked.
  MarkDriven mark;
};

class MacroRecordings {
 public:
  // The library over `folder`, loaded at once; `codec` seals masked text (null: not written). A
  // live recording is kept in the profile's session in `sessions`.
  MacroRecordings(std::filesystem::path folder, std::shared_ptr<const storage::SecretCodec> codec,
                  std::shared_ptr<ProfileRuntime> sessions);
  ~MacroRecordings();
  MacroRecordings(const MacroRecordings&) = delete;
  MacroRecordings& operator=(const MacroRecordings&) = delete;

  boost::asio::awaitable<MacroRecordingResult<void>> start(const MacroRecordingDeps& deps, std::string profile_id);
  // The normalized recording, saved; its masked text is not in the reply.
  boost::asio::awaitable<MacroRecordingResult<proto::MacroSequence>> stop(const MacroRecordingDeps& deps,
                                                                          std::string profile_id);
  boost::asio::awaitable<MacroRecordingResult<void>> cancel(const MacroRecordingDeps& deps, std::string profile_id);
  MacroRecordingResult<dto::RecorderStatus> status(std::string_view profile_id) const;

  bool is_recording(std::string_view profile_id) const;
  // Ends the profile's recording without saving and without touching the page.
  void abort(std::string_view profile_id);
  // Ends every recording so.
  void abort_all();
  // Recordings that were not saved (a failed save, or the application ended during them),
  // offered until saved or deleted under their id: named with kRecoveredSuffix, masked text
  // left out. A recording still going on is not among them.
  std::vector<proto::MacroSequence> recoveries() const;
  // Whether the id names a recovered recording.
  static bool is_recovery(std::string_view id);
  const std::shared_ptr<app::MacroLibrary>& library() const { return library_; }

 private:
  struct Live;
  std::shared_ptr<Live> take(std::string_view profile_id);

  std::shared_ptr<const storage::SecretCodec> codec_;
  std::shared_ptr<app::MacroLibrary> library_;
  std::shared_ptr<ProfileRuntime> sessions_;
};

}  // namespace brindlecrest::desktop::services
