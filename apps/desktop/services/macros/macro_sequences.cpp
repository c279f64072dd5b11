#include "desktop/services/macros/macro_sequences.hpp"

#include <algorithm>

#include "browser/macro/macro_quality.hpp"
#include "core/async/runtime.hpp"
#include "core/text.hpp"
#include "desktop/errors/texts.hpp"
#include "platform/path_component.hpp"

namespace brindlecrest::desktop::services {

namespace {

using MacroRecordingKind = MacroRecordingError::Kind;

core::Result<std::shared_ptr<void>, MacroRecordingError> gate(const BeginAction& begin, dto::GatedAction action,
                                                              const std::string& sequence_id,
                                                              const std::string& profile_id) {
  if (!begin) return std::shared_ptr<void>();
  dto::ActionTarget target;
  target.sequence_id = sequence_id;
  if (!profile_id.empty()) target.profile_id = profile_id;
  auto permit = begin(action, target);
  if (!permit) return core::Err(MacroRecordingError{MacroRecordingKind::Conflict, permit.error().display()});
  return std::move(permit).value();
}

MacroRecordingError join_error(const core::async::JoinError& e) {
  return MacroRecordingError{MacroRecordingKind::Internal, std::string(errors::kTaskJoinError) + e.display()};
}

bool profile_matches(const proto::MacroSequence& s, std::string_view filter) {
  return filter.empty() || s.profile_id.empty() || s.profile_id == filter;
}

}  // namespace

MacroSequences::MacroSequences(MacroSequencesDeps deps) : deps_(std::move(deps)) {}

boost::asio::awaitable<MacroRecordingResult<std::string>> MacroSequences::save(proto::MacroSequence sequence) const {
  auto permit = gate(deps_.begin_action, dto::GatedAction::EditMacro, sequence.id, sequence.profile_id);
  if (!permit) co_return core::Err(permit.error());
  auto library = deps_.recordings->library();
  auto job = core::async::spawn_blocking([library, sequence = std::move(sequence)]() mutable {
    const bool recovered = MacroRecordings::is_recovery(sequence.id);
    return recovered ? library->restore_recovery(std::move(sequence)) : library->save(std::move(sequence));
  });
  auto joined = co_await job.join();
  if (!joined) co_return core::Err(join_error(joined.error()));
  if (!*joined) {
    const auto& e = joined->error();
    using LibraryKind = app::MacroLibraryError::Kind;
    const bool refused = e.kind() == LibraryKind::InvalidId || e.kind() == LibraryKind::InvalidName;
    if (refused) co_return core::Err(MacroRecordingError{MacroRecordingKind::InvalidInput, e.display()});
    co_return core::Err(MacroRecordingError::of(e, {}));
  }
  co_return std::move(*joined).value();
}

boost::asio::awaitable<MacroRecordingResult<bool>> MacroSequences::remove(std::string id) const {
  if (auto ok = platform::validate_path_component(id, "sequence_id"); !ok) {
    co_return core::Err(MacroRecordingError{MacroRecordingKind::InvalidInput,
                                            std::string(errors::kSandboxViolation) + ok.error().display()});
  }
  auto library = deps_.recordings->library();
  std::string profile;
  if (auto stored = library->get(id)) profile = stored->profile_id;
  auto permit = gate(deps_.begin_action, dto::GatedAction::DeleteMacro, id, profile);
  if (!permit) co_return core::Err(permit.error());
  auto job = core::async::spawn_blocking([library, id] {
    auto removed = library->remove(id);
    // Deleting a recovered recording discards it.
    if (removed && MacroRecordings::is_recovery(id)) library->drop_recovery(id);
    return removed;
  });
  auto joined = co_await job.join();
  if (!joined) co_return core::Err(join_error(joined.error()));
  if (!*joined) co_return core::Err(MacroRecordingError{MacroRecordingKind::InvalidInput, joined->error().display()});
  co_return true;
}

std::vector<proto::MacroSequence> MacroSequences::list(const std::optional<std::string>& profile_id) const {
  auto out = deps_.recordings->library()->list(profile_id);
  const std::string_view filter = profile_id ? core::trim_white_space(*profile_id) : std::string_view{};
  for (auto& r : deps_.recordings->recoveries()) {
    // A recovered recording saved already is listed once, as saved.
    const bool saved = std::any_of(out.begin(), out.end(), [&](const auto& s) { return s.id == r.id; });
    if (!saved && profile_matches(r, filter)) out.push_back(std::move(r));
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.updated_at > b.updated_at; });
  return out;
}

MacroRecordingResult<proto::MacroSequence> MacroSequences::normalize(const proto::MacroSequence& sequence) const {
  auto permit = gate(deps_.begin_action, dto::GatedAction::NormalizeMacro, sequence.id, sequence.profile_id);
  if (!permit) return core::Err(permit.error());
  return app::without_secrets(browser::macro::normalize_sequence(sequence));
}

}  // namespace brindlecrest::desktop::services
