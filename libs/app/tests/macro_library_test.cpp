#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "app/macro_library.hpp"
#include "core/async/runtime.hpp"
#include "core/log/capture.hpp"
#include "core/text.hpp"
#include "support/temp_dir.hpp"

namespace brindlecrest::app {
namespace {

constexpr const char* kSecret = "Zq7-hunter-Secret";

// Seals by hex-encoding the reversed text: enough to show the file never holds the plain text.
class ReversingCodec final : public storage::SecretCodec {
 public:
  storage::SecretResult<std::string> seal(std::string_view plain) const override {
    return std::string(plain.rbegin(), plain.rend());
  }
  storage::SecretResult<std::string> open(std::string_view sealed) const override {
    return std::string(sealed.rbegin(), sealed.rend());
  }
};

std::string read(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

proto::MacroSequence login(std::string id, std::string profile = "p1") {
  proto::MacroSequence s;
  s.id = std::move(id);
  s.name = "Login";
  s.profile_id = std::move(profile);
  proto::MacroAction typed;
  typed.id = "a1";
  typed.action_type = 4;
  typed.text_value = kSecret;
  typed.is_masked = true;
  typed.variable_name = "{{profile.password}}";
  typed.description = "Type masked sensitive text";
  proto::MacroAction name = typed;
  name.id = "a2";
  name.text_value = "Ada";
  name.is_masked = false;
  s.actions = {typed, name};
  return s;
}

TEST(MacroLibrary, AnIdIsKeptAsSentOrABlankOneGetsAFreshUuid) {
  brindlecrest::testing::TempDir dir;
  MacroLibrary lib(dir.path() / "macros", nullptr);
  for (const std::string id : {"seq-1700000000000", "Try_it-3"}) {
    auto saved = lib.save(login(id));
    ASSERT_TRUE(saved.has_value()) << saved.error().display();
    EXPECT_EQ(*saved, id);
    const auto text = read(dir.path() / "macros" / (id + ".json"));
    EXPECT_NE(text.find("\"id\": \"" + id + "\""), std::string::npos) << text;
    EXPECT_TRUE(lib.get(id).has_value());
  }
  auto fresh = lib.save(login(" \t"));
  ASSERT_TRUE(fresh.has_value());
  EXPECT_EQ(fresh->size(), 36u);
  EXPECT_EQ(*fresh, core::ascii_lower(*fresh));
  EXPECT_EQ(
      std::distance(std::filesystem::directory_iterator(dir.path() / "macros"), std::filesystem::directory_iterator{}),
      3);
}

// Turning a refused id into a plain one ("keep/me" into "keepme") would replace the sequence
// stored under that name: it is refused instead, and so is an oversized name.
TEST(MacroLibrary, AnIdThatIsNotAPlainNameIsRefusedAndOverwritesNothing) {
  brindlecrest::testing::TempDir dir;
  MacroLibrary lib(dir.path() / "macros", nullptr);
  ASSERT_TRUE(lib.save(login("keepme")));
  const auto file = dir.path() / "macros" / "keepme.json";
  const auto before = read(file);
  const struct {
    std::string id, message;
  } cases[] = {
      {"keep/me", "Artifact sandbox violation: Invalid sequence_id 'keep/me': path traversal detected"},
      {"../keepme", "Artifact sandbox violation: Invalid sequence_id '../keepme': path traversal detected"},
      {"keep\\me", "Artifact sandbox violation: Invalid sequence_id 'keep\\me': path traversal detected"},
      {"..", "Artifact sandbox violation: Invalid sequence_id '..': path traversal detected"},
      {"keep me", "Artifact sandbox violation: Invalid sequence_id 'keep me': must be a simple file name"},
      {"keepme.", "Artifact sandbox violation: Invalid sequence_id 'keepme.': must be a simple file name"},
      {std::string(201, 'k'), "Artifact sandbox violation: Invalid sequence_id of 201 bytes: must be at most 200"},
      // ASCII only: "kéép" written composed and decomposed would be two sequences that look alike.
      {"k\u00e9\u00e9p", "Artifact sandbox violation: Invalid sequence_id 'k\u00e9\u00e9p': must be a simple file name"},
      {"ke\u0301e\u0301p", "Artifact sandbox violation: Invalid sequence_id 'ke\u0301e\u0301p': must be a simple file name"},
      {"Thử_nghiệm", "Artifact sandbox violation: Invalid sequence_id 'Thử_nghiệm': must be a simple file name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id.substr(0, 20));
    auto refused = lib.save(login(c.id));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), MacroLibraryError::Kind::InvalidId);
    EXPECT_EQ(refused.error().display(), c.message);
  }
  auto named = login("named");
  named.name = std::string(257, 'n');
  auto long_name = lib.save(named);
  ASSERT_FALSE(long_name.has_value());
  EXPECT_EQ(long_name.error().kind(), MacroLibraryError::Kind::InvalidName);
  EXPECT_EQ(long_name.error().display(), "Macro name is too long: 257 characters, at most 256");
  named.name = std::string(256, 'n');
  EXPECT_TRUE(lib.save(named));

  EXPECT_EQ(read(file), before);
  EXPECT_EQ(lib.list(std::nullopt).size(), 2u) << "a refused save keeps nothing";
  EXPECT_EQ(
      std::distance(std::filesystem::directory_iterator(dir.path() / "macros"), std::filesystem::directory_iterator{}),
      2);
}

// An assistant's save never replaces what the user saved; it may update its own, until the user
// saves that one too. A sequence stored under an older, wider id rule is still saved by the user.
TEST(MacroLibrary, TheToolServerReplacesOnlyWhatItSaved) {
  brindlecrest::testing::TempDir dir;
  const auto folder = dir.path() / "macros";
  MacroLibrary lib(folder, nullptr);
  ASSERT_TRUE(lib.save(login("users")));
  const auto before = read(folder / "users.json");
  auto replaced = lib.save(login("users"), MacroAuthor::ToolServer);
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error().kind(), MacroLibraryError::Kind::UsersOwn);
  EXPECT_EQ(replaced.error().display(),
            "Macro 'users' was saved in Brindlecrest Desktop and is not replaced from the tool server: save yours under "
            "an id of its own, or with an empty id for a new one");
  EXPECT_EQ(read(folder / "users.json"), before);
  EXPECT_FALSE(lib.written_by_tool_server("users"));

  auto first = login("assistants");
  first.name = "First";
  ASSERT_TRUE(lib.save(first, MacroAuthor::ToolServer));
  EXPECT_TRUE(lib.written_by_tool_server("assistants"));
  // Another library over the folder (the next tool-server call) sees whose it is.
  MacroLibrary next(folder, nullptr);
  next.load();
  auto second = login("assistants");
  second.name = "Second";
  ASSERT_TRUE(next.save(second, MacroAuthor::ToolServer));
  EXPECT_NE(read(folder / "assistants.json").find("\"Second\""), std::string::npos);
  ASSERT_TRUE(next.save(second));
  EXPECT_FALSE(next.written_by_tool_server("assistants"));
  EXPECT_FALSE(next.save(first, MacroAuthor::ToolServer));
  EXPECT_FALSE(next.written_by_tool_server("../macros/assistants"));

  // Kept from before ids were ASCII only: the user may still save it, no one may add another.
  const std::string old_id = "Thử_nghiệm";
  auto kept = login("seed");
  ASSERT_TRUE(next.save(kept));
  auto text = read(folder / "seed.json");
  text.replace(text.find("\"seed\""), 6, "\"" + old_id + "\"");
  std::ofstream(folder / (old_id + ".json"), std::ios::binary) << text;
  MacroLibrary reloaded(folder, nullptr);
  reloaded.load();
  EXPECT_TRUE(reloaded.save(login(old_id)));
  EXPECT_FALSE(reloaded.save(login(old_id), MacroAuthor::ToolServer));
  EXPECT_FALSE(reloaded.save(login("Thử")));
}

TEST(MacroLibrary, MaskedTextIsSealedInTheFileAndNeverListed) {
  brindlecrest::testing::TempDir dir;
  ReversingCodec codec;
  core::log::ScopedCapture logs;
  {
    MacroLibrary lib(dir.path(), &codec);
    auto id = lib.save(login("m"));
    ASSERT_TRUE(id.has_value());
    const auto file = read(dir.path() / "m.json");
    EXPECT_EQ(file.find(kSecret), std::string::npos) << file;
    EXPECT_NE(file.find("enc:v1:"), std::string::npos);
    EXPECT_NE(file.find("Ada"), std::string::npos);  // only masked text is sealed
    for (const auto& s : lib.list(std::nullopt))
      for (const auto& a : s.actions) EXPECT_EQ(a.text_value.find(kSecret), std::string::npos);

    // The front end sends a listed sequence back without the text: the stored one stays.
    auto edited = lib.list(std::nullopt).front();
    edited.name = "Login, renamed";
    ASSERT_TRUE(lib.save(edited).has_value());
    EXPECT_EQ(lib.get("m")->actions[0].text_value, kSecret);
    // Played as listed, it types the stored text; another sequence's actions get nothing.
    EXPECT_EQ(lib.with_stored_secrets(edited).actions[0].text_value, kSecret);
    auto stranger = edited;
    stranger.id = "other";
    EXPECT_TRUE(lib.with_stored_secrets(stranger).actions[0].text_value.empty());
  }
  MacroLibrary again(dir.path(), &codec);
  again.load();
  ASSERT_TRUE(again.get("m").has_value());
  EXPECT_EQ(again.get("m")->actions[0].text_value, kSecret);  // opened for playback
  EXPECT_EQ(again.get("m")->name, "Login, renamed");
  for (const auto& e : logs.events())
    for (const auto& [k, v] : e.fields) EXPECT_EQ(e.field(k).value_or("").find(kSecret), std::string::npos);

  // Without a codec the text is left out rather than written in the clear.
  brindlecrest::testing::TempDir bare;
  MacroLibrary plain(bare.path(), nullptr);
  ASSERT_TRUE(plain.save(login("m")).has_value());
  EXPECT_EQ(read(bare.path() / "m.json").find(kSecret), std::string::npos);
}

TEST(MacroLibrary, RemoveChecksTheIdAndListFiltersAndSorts) {
  brindlecrest::testing::TempDir dir;
  MacroLibrary lib(dir.path(), nullptr);
  for (const char* bad : {"", " ", "a/b", "a\\b", "c:d", ".", ".."}) {
    auto r = lib.remove(bad);
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_EQ(r.error().kind(), MacroLibraryError::Kind::InvalidId);
    EXPECT_TRUE(r.error().display().starts_with("Artifact sandbox violation: Invalid sequence_id '")) << bad;
  }
  EXPECT_TRUE(lib.remove("never-saved").value());

  auto first = login("one", "p1");
  first.created_at = 5;
  ASSERT_TRUE(lib.save(first).has_value());
  ASSERT_TRUE(lib.save(login("two", "p2")).has_value());
  ASSERT_TRUE(lib.save(login("shared", "")).has_value());
  EXPECT_EQ(lib.get("one")->created_at, 5);
  std::vector<std::string> p1;
  for (const auto& s : lib.list(std::string("  p1 "))) p1.push_back(s.id);
  std::sort(p1.begin(), p1.end());
  EXPECT_EQ(p1, (std::vector<std::string>{"one", "shared"}));
  EXPECT_EQ(lib.list(std::string(" ")).size(), 3u);

  EXPECT_TRUE(lib.remove("two").value());
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "two.json"));
  EXPECT_EQ(lib.list(std::nullopt).size(), 2u);
}

TEST(MacroLibrary, AFailedSaveLeavesARecoveryFileOfferedAtTheNextStart) {
  brindlecrest::testing::TempDir dir;
  ReversingCodec codec;
  // The macros "folder" is a file: every save fails.
  std::ofstream(dir.path() / "blocked") << "x";
  MacroLibrary lib(dir.path() / "blocked", &codec);
  auto saved = lib.save(login("rec"));
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().kind(), MacroLibraryError::Kind::CreateFolder);

  MacroLibrary library(dir.path() / "macros", &codec);
  ASSERT_TRUE(library.keep_recovery(login("rec")).has_value());
  EXPECT_EQ(read(dir.path() / "macros" / "recovery" / "rec.json").find(kSecret), std::string::npos);
  auto escaping = login("rec");
  escaping.id = "../rec";
  EXPECT_FALSE(library.keep_recovery(escaping).has_value());

  MacroLibrary next_start(dir.path() / "macros", &codec);
  next_start.load();
  EXPECT_TRUE(next_start.list(std::nullopt).empty());  // recoveries are not library entries
  const auto offered = next_start.recoveries();
  ASSERT_EQ(offered.size(), 1u);
  EXPECT_EQ(offered[0].actions[0].text_value, kSecret);
  next_start.drop_recovery("rec");
  EXPECT_TRUE(next_start.recoveries().empty());
}

}  // namespace
}  // namespace brindlecrest::app

namespace brindlecrest::app {
namespace {

TEST(MacroLibrary, ARecordingInProgressIsCheckpointedSoACrashLosesAtMostAPeriod) {
  brindlecrest::testing::TempDir dir;
  ReversingCodec codec;
  core::async::Runtime rt(core::async::RuntimeOptions{.worker_threads = 1, .blocking_threads = 1, .name = "ckpt"});
  auto recording = std::make_shared<std::mutex>();
  auto sequence = std::make_shared<proto::MacroSequence>(login("rec"));
  sequence->actions.resize(1);
  auto library = std::make_shared<MacroLibrary>(dir.path(), &codec);
  core::async::CancellationToken token;
  auto task = rt.spawn_fn([library, recording, sequence, token]() -> boost::asio::awaitable<void> {
    // The call is made outside the co_await (g++ 12, core/async/runtime.hpp).
    auto count = [=] {
      std::lock_guard lock(*recording);
      return sequence->actions.size();
    };
    auto copy = [=] {
      std::lock_guard lock(*recording);
      return *sequence;
    };
    auto checkpointing = library->checkpoint_recording(count, copy, token, std::chrono::milliseconds(100));
    co_await std::move(checkpointing);
  });
  auto offered = [&] {
    MacroLibrary next_start(dir.path(), &codec);
    const auto r = next_start.recoveries();
    return r.empty() ? std::size_t{0} : r.front().actions.size();
  };
  for (int i = 0; i < 100 && offered() != 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(offered(), 1u);
  {
    std::lock_guard lock(*recording);
    sequence->actions = login("rec").actions;
  }
  for (int i = 0; i < 100 && offered() != 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(offered(), 2u);  // what the next start would offer after a crash now
  token.cancel();
  task.abort();
}

}  // namespace
}  // namespace brindlecrest::app
