/*
 * Keeps macro sequences in a map in memory and as one JSON file per id, with masked text sealed on
 * its way to disk and opened on its way back. load replaces the map from the folder, save updates
 * the map and then the file, and find turns to the disk when the map lacks an id. mu_ guards the
 * map, while write_mu_ lets one save or recovery write run at a time; save takes write_mu_ first
 * and mu_ inside it. A separate mark file tells the tool server's sequences from the user's, and
 * recovery files hold recordings until they are saved or dropped.
 */
#include "app/macro_library.hpp"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <system_error>

#include "app/web_address.hpp"
#include "core/async/interval.hpp"
#include "core/crypto.hpp"
#include "core/log/log.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "platform/atomic_file.hpp"
#include "platform/path_component.hpp"
#include "proto/codec/macro_json.hpp"
#include "platform/owner_only.hpp"

namespace brindlecrest::app {

namespace {

constexpr std::string_view kMacroLibraryLog = "brindlecrest_desktop::commands::inspector_cmd";
using MacroLibraryKind = MacroLibraryError::Kind;

// ASCII only: two spellings of one accented name would make two sequences that look alike.
bool keeps(char32_t cp) {
  return cp == U'-' || cp == U'_' || (cp >= U'0' && cp <= U'9') || (cp >= U'a' && cp <= U'z') ||
         (cp >= U'A' && cp <= U'Z');
}

std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  // Only a read failure of the file counts. An empty file sets the fail bit on `text`, not on
  // `in`, and comes back as an empty string.
  if (in.bad()) return std::nullopt;
  return text.str();
}

// An empty id matches nothing, so two actions without ids never pass a secret between them.
bool same_action(const proto::MacroAction& a, const proto::MacroAction& b) { return !a.id.empty() && a.id == b.id; }

// Masked actions that came without their text get the stored text of the same action.
void fill_masked(proto::MacroSequence& sequence, const proto::MacroSequence& stored) {
  for (auto& a : sequence.actions) {
    // Text that came with the action is kept, which is how a masked text gets replaced by a new
    // one.
    if (!a.is_masked || !a.text_value.empty()) continue;
    for (const auto& s : stored.actions)
      if (same_action(a, s) && s.is_masked) a.text_value = s.text_value;
  }
}

void warn_file(std::string_view message, const std::filesystem::path& path) {
  core::log::warn(kMacroLibraryLog, message, {{"path", path.string()}});
}

// Recording ids come from the caller: only a plain file name names a recovery file.
std::optional<std::string> recovery_name(std::string_view recording_id) {
  if (!platform::validate_path_component(recording_id, "sequence_id")) return std::nullopt;
  return std::string(recording_id) + ".json";
}

}  // namespace

std::string MacroLibraryError::display() const {
  // text_ holds the cause for most kinds, but for UsersOwn it is the sequence id, put into the
  // sentence.
  switch (kind_) {
    case MacroLibraryKind::InvalidId: return "Artifact sandbox violation: " + text_;
    case MacroLibraryKind::InvalidName: return text_;
    case MacroLibraryKind::Serialize: return "Failed to serialize macro sequence: " + text_;
    case MacroLibraryKind::CreateFolder: return "Failed to create macros directory: " + text_;
    case MacroLibraryKind::Write: return "Failed to write macro sequence file: " + text_;
    case MacroLibraryKind::Seal: return "Failed to seal masked macro text: " + text_;
    case MacroLibraryKind::Read: return "Failed to read macro sequence file: " + text_;
    case MacroLibraryKind::Parse: return "Failed to parse macro sequence: " + text_;
    case MacroLibraryKind::UsersOwn:
      return "Macro '" + text_ +
             "' was saved in Brindlecrest Desktop and is not replaced from the tool server: save yours under an id of "
             "its own, or with an empty id for a new one";
  }
  return text_;
}

MacroLibraryResult<void> check_plain_id(std::string_view id, std::string_view field) {
  auto refuse = [](std::string text) {
    return core::Err(MacroLibraryError(MacroLibraryKind::InvalidId, std::move(text)));
  };
  // Checked first and answered with the size alone, so an overlong id is not copied into the error
  // text.
  if (id.size() > kMaxSequenceIdBytes)
    return refuse("Invalid " + std::string(field) + " of " + std::to_string(id.size()) + " bytes: must be at most " +
                  std::to_string(kMaxSequenceIdBytes));
  if (auto checked = platform::validate_path_component(id, field); !checked) return refuse(checked.error().display());
  for (std::size_t i = 0; i < id.size();) {
    const auto cp = core::decode_utf8_at(id, i);
    // Invalid UTF-8 yields no code point and is refused just like a character outside the allowed
    // set, such as the dot in "my.macro".
    if (!cp || !keeps(cp->value)) {
      using enum platform::PathComponentErrorKind;
      return refuse(platform::PathComponentError{NotSimpleName, std::string(field), std::string(id)}.display());
    }
    i += cp->length;
  }
  return core::Ok;
}

MacroLibraryResult<std::string> settle_sequence_id(std::string_view sent) {
  // A blank id asks for a new sequence. Any other id is taken exactly as sent, without trimming,
  // so " a" is refused for its space.
  if (core::is_blank(sent)) return core::random_uuid_v4();
  if (auto checked = check_plain_id(sent, "sequence_id"); !checked) return core::Err(std::move(checked).error());
  return std::string(sent);
}

proto::MacroSequence without_secrets(proto::MacroSequence sequence) {
  // Works on a copy and leaves is_masked set. When such a sequence is sent back to save,
  // fill_masked recognises the blank masked actions and restores their text by action id.
  for (auto& a : sequence.actions)
    if (a.is_masked) a.text_value.clear();
  return sequence;
}

std::optional<std::string> assistant_address_problem(const proto::MacroExecutionPlan& plan,
                                                     const browser::macro::TemplateVariables& variables) {
  for (const auto& step : plan.runnable_steps) {
    const auto* navigate = std::get_if<proto::MacroStepPayload::Navigate>(&step.action.payload.value);
    if (!navigate) continue;
    // The variables are filled in before the check, because the refusal has to judge the address
    // with its values in place, not the placeholder. The first refused step ends the search.
    const std::string url = browser::macro::interpolate_variables(core::trim_white_space(navigate->url), variables);
    if (auto refusal = assistant_address_refusal(url))
      return "Macro '" + plan.sequence_id + "' was saved by an assistant through the tool server, and its step " +
             std::to_string(step.original_order) + " goes where an assistant may not: " + *refusal +
             " Nothing was played; save the macro in Brindlecrest Desktop to make it your own.";
  }
  return std::nullopt;
}

MacroLibrary::MacroLibrary(std::filesystem::path folder, const storage::SecretCodec* codec)
    : folder_(std::move(folder)), codec_(codec) {}

proto::MacroSequence MacroLibrary::opened(proto::MacroSequence sequence) const {
  for (auto& a : sequence.actions) {
    // Unmasked text is not sealed by sealed_json, so passing it to the codec here would be wrong.
    if (!a.is_masked || a.text_value.empty()) continue;
    auto plain = storage::secrets::open_secret_with(a.text_value, codec_);
    // A text that cannot be opened is dropped rather than typed as gibberish.
    a.text_value = plain ? std::move(*plain) : std::string();
  }
  return sequence;
}

MacroLibraryResult<std::string> MacroLibrary::sealed_json(proto::MacroSequence sequence) const {
  for (auto& a : sequence.actions) {
    if (!a.is_masked || a.text_value.empty()) continue;
    if (!codec_) {
      // Without a codec the masked text is left out of the file rather than written in the clear.
      // The parameter is a copy, so the caller's sequence keeps its text, but a later load finds
      // the action masked and empty.
      a.text_value.clear();
      continue;
    }
    auto sealed = storage::secrets::seal_secret_with(a.text_value, codec_);
    // One text that cannot be sealed fails the whole conversion, so the caller gets no JSON to
    // write.
    if (!sealed) return core::Err(MacroLibraryError(MacroLibraryKind::Seal, sealed.error().display()));
    a.text_value = std::move(*sealed);
  }
  return proto::codec::macro_sequence_to_json_pretty(sequence);
}

void MacroLibrary::load() {
  std::error_code ec;
  // A missing folder is normal before the first save and leaves the map as it was, without a
  // warning.
  if (!std::filesystem::exists(folder_, ec)) return;
  std::filesystem::directory_iterator it(folder_, ec);
  if (ec) {
    warn_file("Failed to read macros directory at startup", folder_);
    return;
  }
  // Filled aside and moved in at the end, so readers see the old map or the complete new one, and
  // mu_ is not held while files are read. A file that fails is skipped and the rest still load.
  std::map<std::string, proto::MacroSequence, std::less<>> found;
  for (const auto& entry : it) {
    if (entry.path().extension() != ".json" || !entry.is_regular_file(ec)) continue;
    const auto text = read_file(entry.path());
    if (!text) {
      warn_file("Failed to read macro sequence file at startup", entry.path());
      continue;
    }
    auto seq = proto::codec::macro_sequence_from_json(*text);
    if (!seq) {
      warn_file("Failed to parse macro sequence file at startup", entry.path());
      continue;
    }
    // The key is the id inside the JSON, not the file name; of two files with the same id, the one
    // read later stays. The id is copied out first because seq is moved from in the next call.
    std::string id = seq->id;
    found.insert_or_assign(std::move(id), opened(std::move(*seq)));
  }
  std::lock_guard lock(mu_);
  sequences_ = std::move(found);
}

MacroLibraryResult<std::string> MacroLibrary::save(proto::MacroSequence sequence, MacroAuthor author) {
  auto id = settle_sequence_id(sequence.id);
  // A sequence stored before ids were ASCII only keeps its id when the user saves it again.
  if (!id && author == MacroAuthor::User && sequence.id.size() <= kMaxSequenceIdBytes &&
      platform::validate_path_component(sequence.id, "sequence_id") && get(sequence.id))
    id = sequence.id;
  // From here on the id is new, plain ASCII, or one the user already has in the library; any other
  // ends the save before anything is changed.
  if (!id) return core::Err(std::move(id).error());
  // Held to the end of the save, so that the ownership check, the mark and the file of one save do
  // not mix with those of another.
  std::lock_guard write(write_mu_);
  std::error_code ec;
  const auto mark = tool_server_mark(*id);
  // A file without a mark belongs to the user, and the tool server may not replace it. With a
  // mark, either author may save over it; with no file, the id is free.
  if (author == MacroAuthor::ToolServer && std::filesystem::exists(folder_ / (*id + ".json"), ec) &&
      !std::filesystem::exists(mark, ec))
    return core::Err(MacroLibraryError(MacroLibraryKind::UsersOwn, *id));
  if (const auto chars = core::utf8_char_count(sequence.name); chars > kMaxSequenceNameChars)
    return core::Err(MacroLibraryError(MacroLibraryKind::InvalidName,
                                       "Macro name is too long: " + std::to_string(chars) + " characters, at most " +
                                           std::to_string(kMaxSequenceNameChars)));
  sequence.id = std::move(*id);
  const std::int64_t now = now_seconds();
  // Zero stands for a creation time not yet set; any other value is kept as sent.
  if (sequence.created_at == 0) sequence.created_at = now;
  sequence.updated_at = now;
  {
    std::lock_guard lock(mu_);
    // The old entry has to be read before it is replaced. The other way round, fill_masked would
    // compare the sequence with itself and the stored secret would be lost.
    if (auto it = sequences_.find(sequence.id); it != sequences_.end()) fill_masked(sequence, it->second);
    sequences_.insert_or_assign(sequence.id, sequence);
  }
  // sealed_json seals its own copy, so the map entry and this sequence keep the opened text.
  auto json = sealed_json(sequence);
  if (!json) return core::Err(std::move(json).error());
  if (auto made = platform::create_owner_only_dirs(folder_); !made)
    return core::Err(MacroLibraryError(MacroLibraryKind::CreateFolder, made.error().io.message(), made.error().io));
  // Marked before the file is there, so that no moment shows the tool server's sequence as the user's.
  if (author == MacroAuthor::ToolServer) {
    auto marked = platform::create_owner_only_dirs(mark.parent_path());
    if (marked) marked = platform::write_file_atomic(mark, "");
    if (!marked) return core::Err(MacroLibraryError(MacroLibraryKind::Write, marked.error().display(), marked.error().io));
  }
  auto written = platform::write_file_atomic(folder_ / (sequence.id + ".json"), *json);
  if (!written) return core::Err(MacroLibraryError(MacroLibraryKind::Write, written.error().display(), written.error().io));
  // The mark goes only once the user's file is written. Removed earlier, a failed write would
  // leave the tool server's sequence looking like the user's own.
  if (author == MacroAuthor::User) std::filesystem::remove(mark, ec);
  core::log::debug(kMacroLibraryLog, "Macro sequence saved", {{"sequence_id", sequence.id}});
  return sequence.id;
}

bool MacroLibrary::written_by_tool_server(std::string_view id) const {
  // The id becomes part of a path below, so one that is not a plain component answers false
  // without a look at the disk.
  if (!platform::validate_path_component(id, "sequence_id")) return false;
  std::error_code ec;
  return std::filesystem::exists(tool_server_mark(id), ec);
}

MacroLibraryResult<bool> MacroLibrary::remove(std::string_view id) {
  // This is the path rule alone, not the stricter check_plain_id, so a sequence kept under an
  // older id that is not ASCII can still be deleted.
  if (auto checked = platform::validate_path_component(id, "sequence_id"); !checked)
    return core::Err(MacroLibraryError(MacroLibraryKind::InvalidId, checked.error().display()));
  {
    std::lock_guard lock(mu_);
    if (auto it = sequences_.find(id); it != sequences_.end()) sequences_.erase(it);
  }
  const auto path = folder_ / (std::string(id) + ".json");
  std::error_code ec;
  std::filesystem::remove(tool_server_mark(id), ec);
  // An id without a file is no error: deleting the same sequence twice answers true both times.
  if (std::filesystem::exists(path, ec) && !std::filesystem::remove(path, ec) && ec) {
    core::log::warn(kMacroLibraryLog, "Failed to remove macro sequence file",
                    {{"path", path.string()}, {"error", ec.message()}});
  }
  core::log::info(kMacroLibraryLog, "Macro sequence deleted", {{"sequence_id", id}});
  return true;
}

std::vector<proto::MacroSequence> MacroLibrary::list(const std::optional<std::string>& profile_id) const {
  std::vector<proto::MacroSequence> out;
  {
    std::lock_guard lock(mu_);
    for (const auto& [id, seq] : sequences_) out.push_back(without_secrets(seq));
  }
  // Newest first. The map yields its entries in id order and the sort is stable, so sequences
  // saved within the same second stay in id order.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.updated_at > b.updated_at; });
  const std::string_view filter = profile_id ? core::trim_white_space(*profile_id) : std::string_view{};
  if (!filter.empty()) {
    // A sequence without a profile belongs to every profile: the filter "p1" keeps those of "p1"
    // and those with an empty profile, and drops those of "p2". A missing or blank filter keeps
    // them all.
    std::erase_if(out, [&](const auto& s) { return !s.profile_id.empty() && s.profile_id != filter; });
  }
  return out;
}

MacroLibraryResult<std::optional<proto::MacroSequence>> MacroLibrary::find(std::string_view id) const {
  // An id held in the map needs no path check, since no path is built from it. Unlike list, this
  // answer includes the opened masked text.
  if (auto stored = get(id)) return stored;
  if (auto checked = platform::validate_path_component(id, "sequence_id"); !checked)
    return core::Err(MacroLibraryError(MacroLibraryKind::InvalidId, checked.error().display()));
  const auto path = folder_ / (std::string(id) + ".json");
  std::error_code ec;
  // No file is a successful answer with nothing in it, which callers can tell apart from the Read
  // and Parse errors below.
  if (!std::filesystem::exists(path, ec)) return std::optional<proto::MacroSequence>();
  const auto text = read_file(path);
  if (!text) return core::Err(MacroLibraryError(MacroLibraryKind::Read, "cannot read " + path.string()));
  auto parsed = proto::codec::macro_sequence_from_json(*text);
  if (!parsed) return core::Err(MacroLibraryError(MacroLibraryKind::Parse, parsed.error().display()));
  // The sequence read from disk is not added to the map, so the next find for this id reads the
  // file again.
  return std::optional<proto::MacroSequence>(opened(std::move(*parsed)));
}

proto::MacroSequence MacroLibrary::with_stored_secrets(proto::MacroSequence sequence) const {
  std::lock_guard lock(mu_);
  auto it = sequences_.find(sequence.id);
  // Only the map is consulted here, not the disk; a sequence with an unknown id comes back
  // unchanged.
  if (it != sequences_.end()) fill_masked(sequence, it->second);
  return sequence;
}

std::optional<proto::MacroSequence> MacroLibrary::get(std::string_view id) const {
  std::lock_guard lock(mu_);
  auto it = sequences_.find(id);
  if (it == sequences_.end()) return std::nullopt;
  // The copy is made while the lock is held, so the caller can go on using it after another thread
  // replaces or erases the entry.
  return it->second;
}

MacroLibraryResult<void> MacroLibrary::keep_recovery(const proto::MacroSequence& recording) {
  const auto name = recovery_name(recording.id);
  if (!name) {
    // recovery_name does not say why it refused, so the check runs again to get the reason for the
    // error.
    auto checked = platform::validate_path_component(recording.id, "sequence_id");
    return core::Err(
        MacroLibraryError(MacroLibraryKind::InvalidId, checked ? std::string() : checked.error().display()));
  }
  auto json = sealed_json(recording);
  if (!json) return core::Err(std::move(json).error());
  // Taken after the sealing, so other writers wait only for the file work.
  std::lock_guard write(write_mu_);
  if (auto made = platform::create_owner_only_dirs(recovery_folder()); !made)
    return core::Err(MacroLibraryError(MacroLibraryKind::CreateFolder, made.error().io.message(), made.error().io));
  auto written = platform::write_file_atomic(recovery_folder() / *name, *json);
  if (!written) return core::Err(MacroLibraryError(MacroLibraryKind::Write, written.error().display(), written.error().io));
  return core::Ok;
}

MacroLibraryResult<std::string> MacroLibrary::restore_recovery(proto::MacroSequence sequence) {
  // Kept apart because the sequence is moved into save, which may also settle on another id: a
  // blank one gets a new UUID. The recovery file stays under the recording's own id.
  const std::string recording_id = sequence.id;
  if (const auto name = recovery_name(recording_id)) {
    if (const auto text = read_file(recovery_folder() / *name)) {
      // Masked texts the caller did not send are filled from the recovery file by action id. When
      // that file is missing or does not parse, the restore goes on with what was sent.
      if (auto kept = proto::codec::macro_sequence_from_json(*text)) fill_masked(sequence, opened(std::move(*kept)));
    }
  }
  auto saved = save(std::move(sequence));
  // Dropped only after a successful save, so a failed one leaves the recovery file for another
  // try.
  if (saved) drop_recovery(recording_id);
  return saved;
}

void MacroLibrary::drop_recovery(std::string_view recording_id) {
  const auto name = recovery_name(recording_id);
  if (!name) return;
  std::error_code ec;
  // The outcome is ignored: a recording that never reached a checkpoint has no file to remove.
  std::filesystem::remove(recovery_folder() / *name, ec);
}

std::vector<proto::MacroSequence> MacroLibrary::recoveries() const {
  std::vector<proto::MacroSequence> out;
  std::error_code ec;
  std::filesystem::directory_iterator it(recovery_folder(), ec);
  // A recovery folder that does not exist yet simply means an empty list.
  if (ec) return out;
  for (const auto& entry : it) {
    if (entry.path().extension() != ".json") continue;
    const auto text = read_file(entry.path());
    if (!text) continue;
    auto seq = proto::codec::macro_sequence_from_json(*text);
    // The masked text is opened here, so these sequences carry their secrets, unlike those from
    // list. Files that cannot be read or parsed are left out without a warning.
    if (seq) out.push_back(opened(std::move(*seq)));
  }
  return out;
}

boost::asio::awaitable<void> MacroLibrary::checkpoint_recording(std::function<std::size_t()> action_count,
                                                                std::function<proto::MacroSequence()> current,
                                                                core::async::CancellationToken token,
                                                                std::chrono::milliseconds period) {
  core::async::Interval every(period);
  // Starting at zero means a recording without actions gets no recovery file.
  std::size_t written = 0;
  for (;;) {
    co_await every.tick();
    // Checked after the wait, because the token may be cancelled during it; the recording is then
    // no longer asked for its state.
    if (token.is_cancelled()) co_return;
    const std::size_t n = action_count();
    // While the count stands still, current() is not called, so an idle recording costs no
    // copying, sealing or writing.
    if (n == written) continue;
    auto kept = keep_recovery(current());
    if (kept) {
      // Moved on only after success, so a failed write is tried again at the next tick even
      // without a new action: with 3 written and 5 recorded, a failure leaves 3, and 5 still
      // differs from it.
      written = n;
    } else {
      core::log::warn(kMacroLibraryLog, "Failed to keep the recording's recovery file",
                      {{"error", kept.error().display()}});
    }
  }
}

}  // namespace brindlecrest::app
