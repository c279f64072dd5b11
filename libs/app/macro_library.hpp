#pragma once

// The user's saved macro sequences: one JSON file per sequence in the macros folder, named by
// its settled id, and the in-memory copy that the application reads. Text typed into a masked
// field is sealed with the secret codec in the file and never leaves in a listing.

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <functional>

#include <boost/asio/awaitable.hpp>

#include "core/async/cancellation.hpp"
#include "core/result.hpp"
#include "browser/macro/template_variables.hpp"
#include "proto/macro.hpp"
#include "proto/macro_step.hpp"
#include "storage/secrets.hpp"

namespace brindlecrest::app {

class MacroLibraryError {
 public:
  enum class Kind : std::uint8_t { InvalidId, InvalidName, Serialize, CreateFolder, Write, Seal, Read, Parse, UsersOwn };
  // `io`: the system's error behind a failed write, if any.
  MacroLibraryError(Kind kind, std::string text, std::error_code io = {})
      : kind_(kind),
        text_(std::move(text)),
        no_space_(io == std::errc::no_space_on_device || io == std::error_code(EDQUOT, std::generic_category())) {}
  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }
  // The write failed for want of room on the disk.
  bool no_space() const { return no_space_; }
  // "Failed to write macro sequence file: ..." and the like; InvalidId carries the identifier
  // check's own text, InvalidName says what is wrong with the name, UsersOwn carries the id.
  std::string display() const;
  friend bool operator==(const MacroLibraryError&, const MacroLibraryError&) = default;

 private:
  Kind kind_;
  std::string text_;
  bool no_space_ = false;
};

template <class T>
using MacroLibraryResult = core::Result<T, MacroLibraryError>;

// Longest id and name a saved sequence may have: every listing carries them.
inline constexpr std::size_t kMaxSequenceIdBytes = 200;
inline constexpr std::size_t kMaxSequenceNameChars = 256;

// The id a sequence is stored under: the sent id itself, or a new UUID when it is blank. An id
// that is not a plain library name (ASCII letters, digits, '-' and '_' only, at most
// kMaxSequenceIdBytes) is refused with the identifier check's message, never changed into
// another id: that one could name another stored sequence.
MacroLibraryResult<std::string> settle_sequence_id(std::string_view sent);
// That rule alone, for any stored id named `field` (profile ids the tool server creates too).
MacroLibraryResult<void> check_plain_id(std::string_view id, std::string_view field);

// A copy fit for a reply or an event: the typed text of masked actions taken out.
proto::MacroSequence without_secrets(proto::MacroSequence sequence);

// For a sequence the tool server wrote: the first Navigate step whose address, its values filled
// in as playback fills them, the address check of what assistants ask for refuses, as a text
// for people; none when every address passes.
std::optional<std::string> assistant_address_problem(const proto::MacroExecutionPlan& plan,
                                                     const browser::macro::TemplateVariables& variables);

// Who saves a sequence: the user in the desktop, or the tool server for an assistant.
enum class MacroAuthor : std::uint8_t { User, ToolServer };

class MacroLibrary {
 public:
  // `codec` null: masked text is not written at all (it is never written in the clear).
  MacroLibrary(std::filesystem::path folder, const storage::SecretCodec* codec);

  // Reads every "*.json" file of the folder, keyed by the id inside; unreadable files are
  // skipped with a warning. Sealed texts are opened for playback.
  void load();

  // Settles the id (InvalidId when it is refused), checks the name's length (InvalidName),
  // stamps the times, keeps the sequence and writes its file atomically. A masked action sent
  // back without its text keeps the stored text of the same action.
  // The tool server never writes over a sequence the user saved (UsersOwn), only over its own;
  // a save by the user makes the sequence the user's.
  MacroLibraryResult<std::string> save(proto::MacroSequence sequence, MacroAuthor author = MacroAuthor::User);
  // Whether the sequence of this id was last saved by the tool server: it plays then with the
  // address check of what assistants ask for. Blocking.
  bool written_by_tool_server(std::string_view id) const;
  // Removes the entry and the file of exactly this id (checked as a file name first). True
  // whether or not it existed.
  MacroLibraryResult<bool> remove(std::string_view id);
  // Newest first; with a profile, that profile's sequences and those of no profile.
  std::vector<proto::MacroSequence> list(const std::optional<std::string>& profile_id) const;
  std::optional<proto::MacroSequence> get(std::string_view id) const;
  // The stored sequence, else the file of that id (one written while the application runs);
  // none when neither exists. Blocking.
  MacroLibraryResult<std::optional<proto::MacroSequence>> find(std::string_view id) const;

  // The sequence with the stored text of its masked actions that came without one (a copy the
  // front end holds has none), matched by sequence and action id; for playback.
  proto::MacroSequence with_stored_secrets(proto::MacroSequence sequence) const;

  // A recording that could not be saved, kept until it is: one file per recording, named by
  // its id (which must be a plain file name).
  MacroLibraryResult<void> keep_recovery(const proto::MacroSequence& recording);
  // Saves a recovered recording sent back (its masked text left out) with the masked text of
  // its recovery file, which then goes.
  MacroLibraryResult<std::string> restore_recovery(proto::MacroSequence sequence);
  // Forgets the recovery file of that recording id; none is no error.
  void drop_recovery(std::string_view recording_id);
  // The recordings left by an earlier run, offered at start.
  std::vector<proto::MacroSequence> recoveries() const;
  // While a recording runs: every `period`, when its action count has moved, its current state
  // goes to the profile's recovery file, so that a crash loses at most one period of it. Ends
  // when `token` is cancelled. Blocking file work runs on the calling executor's thread.
  boost::asio::awaitable<void> checkpoint_recording(std::function<std::size_t()> action_count,
                                                    std::function<proto::MacroSequence()> current,
                                                    core::async::CancellationToken token,
                                                    std::chrono::milliseconds period = std::chrono::seconds(1));

  const std::filesystem::path& folder() const { return folder_; }

 private:
  MacroLibraryResult<std::string> sealed_json(proto::MacroSequence sequence) const;
  proto::MacroSequence opened(proto::MacroSequence sequence) const;
  std::filesystem::path recovery_folder() const { return folder_ / "recovery"; }
  // One empty file per sequence the tool server saved, named by its id.
  std::filesystem::path tool_server_mark(std::string_view id) const {
    return folder_ / "written_by_tool_server" / std::string(id);
  }

  std::filesystem::path folder_;
  const storage::SecretCodec* codec_;
  mutable std::mutex mu_;
  std::map<std::string, proto::MacroSequence, std::less<>> sequences_;
  std::mutex write_mu_;  // one writer per library: two ids settling alike never overlap
};

}  // namespace brindlecrest::app
