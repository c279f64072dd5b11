// The saved macros as the front end reaches them: the gate before each change, the settled id,
// the profile filter, a recovered recording restored by saving it or discarded by deleting it,
// and masked text in no reply. Then the controls of running macros, per (sequence, profile).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/async/runtime.hpp"
#include "desktop/services/macros/macro_playback.hpp"
#include "desktop/services/macros/macro_sequences.hpp"
#include "proto/codec/macro_json.hpp"
#include "support/block_on.hpp"
#include "support/temp_dir.hpp"

namespace brindlecrest::desktop::services {
namespace {

namespace fs = std::filesystem;
using MacroRecordingKind = MacroRecordingError::Kind;
constexpr const char* kSecret = "s3cret pass";

// Seals by reversing: enough to show a file never holds the plain text.
class ReversingCodec final : public storage::SecretCodec {
 public:
  storage::SecretResult<std::string> seal(std::string_view plain) const override {
    return std::string(plain.rbegin(), plain.rend());
  }
  storage::SecretResult<std::string> open(std::string_view sealed) const override {
    return std::string(sealed.rbegin(), sealed.rend());
  }
};

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

proto::MacroAction typed(std::string id, std::string text, bool masked) {
  proto::MacroAction a;
  a.id = std::move(id);
  a.action_type = 4;
  a.target_element = proto::TriSelector{"#pass", "", std::nullopt};
  a.text_value = std::move(text);
  a.is_masked = masked;
  a.description = masked ? "Type masked sensitive text" : "Type";
  return a;
}

proto::MacroSequence sequence(std::string id, std::string profile, std::int64_t updated = 0) {
  proto::MacroSequence s;
  s.id = std::move(id);
  s.name = "Login";
  s.profile_id = std::move(profile);
  s.actions = {typed("a1", kSecret, true)};
  s.updated_at = updated;
  return s;
}

struct Library {
  brindlecrest::testing::TempDir dir;
  core::async::Runtime runtime{core::async::RuntimeOptions{.worker_threads = 1, .blocking_threads = 1, .name = "ms"}};
  std::shared_ptr<MacroRecordings> recordings =
      std::make_shared<MacroRecordings>(dir.path() / "macros", std::make_shared<ReversingCodec>(),
                                        std::make_shared<ProfileRuntime>());
  std::optional<std::string> refusal;  // the gate refuses with this text while set
  std::vector<std::pair<dto::GatedAction, dto::ActionTarget>> asked;

  MacroSequences service() {
    return MacroSequences(MacroSequencesDeps{
        .begin_action = [this](dto::GatedAction action, const dto::ActionTarget& target)
            -> core::Result<std::shared_ptr<void>, dto::GateRefusal> {
          asked.emplace_back(action, target);
          if (refusal) return core::Err(dto::GateRefusal{dto::GateDecision::deny(dto::GateReasonCode::RecordingActive, *refusal)});
          return std::shared_ptr<void>();
        },
        .recordings = recordings});
  }
  MacroRecordingResult<std::string> save(proto::MacroSequence s) {
    auto svc = service();
    return brindlecrest::testing::block_on(runtime, svc.save(std::move(s)));
  }
  MacroRecordingResult<bool> remove(std::string id) {
    auto svc = service();
    return brindlecrest::testing::block_on(runtime, svc.remove(std::move(id)));
  }
  std::vector<std::string> listed(std::optional<std::string> profile) {
    std::vector<std::string> ids;
    for (const auto& s : service().list(profile)) ids.push_back(s.id);
    return ids;
  }
};

TEST(MacroSequences, SaveListAndDeleteGoThroughTheGateUnderTheSettledId) {
  Library lib;
  auto saved = lib.save(sequence("My-Macro_1", "p1", 0));
  ASSERT_TRUE(saved) << saved.error().text;
  EXPECT_EQ(*saved, "My-Macro_1");
  ASSERT_EQ(lib.asked.size(), 1u);
  EXPECT_EQ(lib.asked[0].first, dto::GatedAction::EditMacro);
  EXPECT_EQ(lib.asked[0].second.sequence_id, std::optional<std::string>("My-Macro_1")) << "the id as sent";
  EXPECT_EQ(lib.asked[0].second.profile_id, std::optional<std::string>("p1"));
  const auto file = lib.dir.path() / "macros" / "My-Macro_1.json";
  ASSERT_TRUE(fs::exists(file));
  EXPECT_EQ(read(file).find(kSecret), std::string::npos) << "the masked text is sealed in the file";
  ASSERT_TRUE(lib.save(sequence("other", "p2")));
  ASSERT_TRUE(lib.save(sequence("shared", "")));

  // A profile's own and those of no profile; blanks around the filter do not count.
  auto mine = lib.listed(" p1 ");
  std::sort(mine.begin(), mine.end());
  EXPECT_EQ(mine, (std::vector<std::string>{"My-Macro_1", "shared"}));
  EXPECT_EQ(lib.listed(std::nullopt).size(), 3u);
  for (const auto& s : lib.service().list(std::nullopt)) {
    EXPECT_TRUE(s.actions[0].text_value.empty()) << "a listing carries no masked text: " << s.id;
  }

  lib.refusal = "Cannot modify or delete macro while recording on profile 'p1'";
  auto refused = lib.save(sequence("late", "p1"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, MacroRecordingKind::Conflict);
  EXPECT_EQ(refused.error().text, *lib.refusal);
  EXPECT_FALSE(fs::exists(lib.dir.path() / "macros" / "late.json")) << "a refused save writes nothing";
  EXPECT_FALSE(lib.remove("My-Macro_1")) << "a refused delete keeps the file";
  EXPECT_TRUE(fs::exists(file));
  lib.refusal.reset();

  EXPECT_EQ(lib.remove("My-Macro_1").value(), true);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(lib.asked.back().second.profile_id, std::optional<std::string>("p1")) << "the stored sequence's profile";
  EXPECT_EQ(lib.remove("never-saved").value(), true);
  for (const char* bad : {"", " ", "../x", "a/b", "a\\b", "c:d", ".", ".."}) {
    auto r = lib.remove(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().kind, MacroRecordingKind::InvalidInput) << bad;
    EXPECT_TRUE(r.error().text.starts_with("Artifact sandbox violation: Invalid sequence_id '")) << r.error().text;
  }  // A save is refused the same way, and so is an id it would have to change: never another id.
  for (const char* bad : {"../x", "keep/me", "My Macro #1"}) {
    auto r = lib.save(sequence(bad, "p1"));
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().kind, MacroRecordingKind::InvalidInput) << bad;
    EXPECT_TRUE(r.error().text.starts_with("Artifact sandbox violation: Invalid sequence_id '")) << r.error().text;
  }
  EXPECT_EQ(lib.listed(std::nullopt).size(), 2u) << "a refused save keeps nothing";
}

TEST(MacroSequences, ARecoveredRecordingIsListedThenRestoredWithItsSecretOrDiscarded) {
  Library lib;
  auto library = lib.recordings->library();
  ASSERT_TRUE(library->keep_recovery(sequence("recovered-p1-100", "p1", 10)));
  ASSERT_TRUE(library->keep_recovery(sequence("recovered-p2-200", "p2", 20)));
  ASSERT_TRUE(lib.save(sequence("saved", "p1", 0)));

  const auto offered = lib.service().list(std::string("p1"));
  ASSERT_EQ(offered.size(), 2u);
  EXPECT_EQ(offered[0].id, "saved") << "newest first";
  const proto::MacroSequence& recovered = offered[1];
  EXPECT_EQ(recovered.id, "recovered-p1-100");
  EXPECT_EQ(recovered.name, "Login (recovered)");
  EXPECT_TRUE(recovered.actions[0].text_value.empty()) << "offered without its masked text";

  // Restoring is saving it as offered: the stored secret comes back, the recovery goes.
  auto restored = lib.save(recovered);
  ASSERT_TRUE(restored) << restored.error().text;
  EXPECT_EQ(*restored, "recovered-p1-100");
  EXPECT_EQ(library->get("recovered-p1-100")->actions[0].text_value, kSecret);
  EXPECT_EQ(lib.listed(std::string("p1")).size(), 2u) << "listed once, as saved";
  EXPECT_FALSE(fs::exists(lib.dir.path() / "macros" / "recovery" / "recovered-p1-100.json"));

  // Discarding is deleting it under its id.
  EXPECT_EQ(lib.remove("recovered-p2-200").value(), true);
  EXPECT_EQ(lib.listed(std::string("p2")), (std::vector<std::string>{}));
  EXPECT_TRUE(library->recoveries().size() == 0u);
}

TEST(MacroSequences, NormalizingAsksTheGateAndNeverShowsMaskedText) {
  Library lib;
  auto s = sequence("m", "p1");
  // Two pieces typed into one masked field merge into one step.
  s.actions = {typed("a1", "s3cret", true), typed("a2", " pass", false)};
  auto normalized = lib.service().normalize(s);
  ASSERT_TRUE(normalized) << normalized.error().text;
  EXPECT_EQ(lib.asked.at(0).first, dto::GatedAction::NormalizeMacro);
  const std::string json = proto::codec::macro_sequence_to_json(*normalized);
  EXPECT_EQ(json.find("s3cret"), std::string::npos) << json;
  ASSERT_EQ(normalized->actions.size(), 1u) << json;
  EXPECT_TRUE(normalized->actions[0].is_masked);
  EXPECT_EQ(normalized->id, "m");
  EXPECT_EQ(normalized->profile_id, "p1");

  lib.refusal = "Cannot modify or delete macro 'm' while execution is in progress";
  auto refused = lib.service().normalize(s);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, *lib.refusal);
}

TEST(MacroPlayback, ControlsReachOneProfilesRunOrEveryRunOfTheSequence) {
  auto runs = std::make_shared<browser::macro::ExecutionRegistry>();
  MacroPlayback playback(MacroPlaybackDeps{.stopping = {},
                                           .begin_action = {},
                                           .pages = nullptr,
                                           .runs = runs,
                                           .library = nullptr,
                                           .variables = {}});
  auto on_p1 = runs->begin("login", "p1");
  auto on_p2 = runs->begin("login", "p2");
  ASSERT_TRUE(on_p1 && on_p2);

  EXPECT_TRUE(playback.pause("login", std::string("p1")).value());
  EXPECT_TRUE(on_p1->paused->load());
  EXPECT_FALSE(on_p2->paused->load()) << "the other profile's run goes on";
  EXPECT_TRUE(playback.pause("login", std::nullopt).value());
  EXPECT_TRUE(playback.pause("login", std::nullopt).value()) << "twice is harmless";
  EXPECT_TRUE(on_p2->paused->load());
  EXPECT_TRUE(playback.resume("login", std::nullopt).value());
  EXPECT_FALSE(on_p1->paused->load() || on_p2->paused->load());
  EXPECT_TRUE(playback.stop("login", std::string("p2")).value());
  EXPECT_TRUE(on_p2->token.is_cancelled());
  EXPECT_FALSE(on_p1->token.is_cancelled());

  struct Case {
    std::string id;
    std::optional<std::string> profile;
    MacroRecordingKind kind;
    std::string text;
  };
  const std::vector<Case> refused = {
      {"other", std::nullopt, MacroRecordingKind::NotFound, "No active execution found for sequence 'other'"},
      {"login", std::string("p3"), MacroRecordingKind::NotFound, "No active execution found for sequence 'login'"},
      {"../x", std::nullopt, MacroRecordingKind::InvalidInput,
       "Artifact sandbox violation: Invalid sequence_id '../x': path traversal detected"},
  };
  for (const auto& c : refused) {
    for (auto control : {&MacroPlayback::pause, &MacroPlayback::resume, &MacroPlayback::stop}) {
      auto r = (playback.*control)(c.id, c.profile);
      ASSERT_FALSE(r) << c.id;
      EXPECT_EQ(r.error().kind, c.kind) << c.id;
      EXPECT_EQ(r.error().text, c.text);
    }
  }
  runs->end(on_p1);
  runs->end(on_p2);
  EXPECT_FALSE(playback.stop("login", std::nullopt)) << "a run that has ended is not found";
}

}  // namespace
}  // namespace brindlecrest::desktop::services
