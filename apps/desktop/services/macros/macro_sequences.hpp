#pragma once

// The saved macro sequences for the front end, each change asked of the safety gate first:
// saving (a recovered recording is restored by saving it under its id), deleting (which
// discards a recovered one), listing with the recovered recordings, and normalizing a sequence
// as sent. Masked text never leaves in a reply.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "desktop/services/macros/macro_recording.hpp"
#include "desktop/services/profiles/profile_service.hpp"
#include "proto/macro.hpp"

namespace brindlecrest::desktop::services {

struct MacroSequencesDeps {
  BeginAction begin_action;  // empty: nothing is gated
  std::shared_ptr<MacroRecordings> recordings;  // its library, and the recordings to recover
};

class MacroSequences {
 public:
  explicit MacroSequences(MacroSequencesDeps deps);

  // The settled id the sequence is stored under.
  boost::asio::awaitable<MacroRecordingResult<std::string>> save(proto::MacroSequence sequence) const;
  // True whether or not it existed; the id must be a plain file name.
  boost::asio::awaitable<MacroRecordingResult<bool>> remove(std::string id) const;
  // Newest first; with a profile, its own and those of no profile.
  std::vector<proto::MacroSequence> list(const std::optional<std::string>& profile_id) const;
  // The sequence as sent, normalized (not stored).
  MacroRecordingResult<proto::MacroSequence> normalize(const proto::MacroSequence& sequence) const;

 private:
  MacroSequencesDeps deps_;
};

}  // namespace brindlecrest::desktop::services
