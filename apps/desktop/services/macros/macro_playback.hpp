#pragma once

// Playing macros on a running profile's page: a whole sequence, with a progress event after
// each step and pause, resume and stop between steps, or a single step. Runs are registered per
// (sequence, profile), so the controls can reach one profile's run or all runs of a sequence.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "app/macro_library.hpp"
#include "browser/cdp/document_fence.hpp"
#include "browser/macro/execution_registry.hpp"
#include "browser/macro/template_variables.hpp"
#include "core/async/cancellation.hpp"
#include "desktop/services/macros/macro_recording.hpp"
#include "desktop/services/profiles/drive_marks.hpp"
#include "desktop/services/profiles/profile_pages.hpp"
#include "desktop/services/profiles/profile_service.hpp"
#include "proto/macro_result.hpp"
#include "proto/macro_step.hpp"
#include "storage/database.hpp"

namespace brindlecrest::desktop::services {

inline constexpr std::string_view kStepProgressEvent = "macro:step_progress";
// How long a step's navigation is given to load before the next step, at most.
inline constexpr std::chrono::milliseconds kMacroSettleLimit{30'000};

struct MacroPlaybackDeps {
  core::async::CancellationToken stopping;
  BeginAction begin_action;  // empty: nothing is gated
  std::shared_ptr<const ProfilePages> pages;
  std::shared_ptr<browser::macro::ExecutionRegistry> runs;
  // The stored masked text of a sequence sent without it; may be null.
  std::shared_ptr<const app::MacroLibrary> library;
  // The profile's template variables; a blocking read, run off the task. May be empty.
  std::function<browser::macro::TemplateVariables(const std::string& profile_id)> variables;
  // Marks the profile as driven by the macro while it plays; empty: not marked.
  MarkDriven mark;
};

// The profile's custom fields as template variables, each as "profile.<name>" and as "<name>";
// none when the profile cannot be read. Blocking (SQLite).
browser::macro::TemplateVariables profile_template_variables(const storage::Database& db, std::string_view profile_id);

// The page a macro plays on: the profile's own page, or, for a macro an assistant saved through
// the tool server, the assistant's tab (ProfilePages::assistant_page), held to the assistant's
// address rule from before its first load for as long as it lives, after the playing too.
struct MacroPage {
  std::shared_ptr<browser::cdp::CdpClient> client;
  std::shared_ptr<browser::cdp::DocumentFence> fence;  // the assistant's tab's; none on the profile's own page
  MacroPage() = default;
  MacroPage(MacroPage&&) = default;
  MacroPage& operator=(MacroPage&&) = default;
  MacroPage(const MacroPage&) = delete;
  MacroPage& operator=(const MacroPage&) = delete;
  // The connection to the assistant's tab is the playing's own; the tab and its fence stay.
  ~MacroPage() {
    if (fence && client) client->shutdown();
  }
};
boost::asio::awaitable<core::Result<MacroPage, ProfilePageError>> macro_page(const ProfilePages& pages,
                                                                            std::string profile_id,
                                                                            bool written_by_assistant);

class MacroPlayback {
 public:
  explicit MacroPlayback(MacroPlaybackDeps deps);

  // Runs the sequence on the profile (whatever its own profile says) to its end, a stop, the
  // shutdown or a failed required step; each of those is a report, not an error. After each
  // step "macro:step_progress" goes out through `emit` (may be empty).
  boost::asio::awaitable<MacroRecordingResult<proto::MacroExecutionReport>> run_sequence(std::string profile_id,
                                                                                       proto::MacroSequence sequence,
                                                                                       EmitEvent emit) const;
  boost::asio::awaitable<MacroRecordingResult<proto::MacroStepResult>> run_step(std::string profile_id,
                                                                              proto::MacroStepInput input) const;

  // Act on the sequence's runs (only the profile's when one is given); true, or NotFound when
  // none runs.
  MacroRecordingResult<bool> pause(std::string_view sequence_id, const std::optional<std::string>& profile_id) const;
  MacroRecordingResult<bool> resume(std::string_view sequence_id, const std::optional<std::string>& profile_id) const;
  MacroRecordingResult<bool> stop(std::string_view sequence_id, const std::optional<std::string>& profile_id) const;

 private:
  boost::asio::awaitable<browser::macro::TemplateVariables> variables_of(std::string profile_id) const;

  MacroPlaybackDeps deps_;
};

}  // namespace brindlecrest::desktop::services
