#include "desktop/ipc/dispatcher.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "call_support.hpp"
#include "core/async/cancellation.hpp"

namespace brindlecrest::desktop::ipc {
namespace {
core::async::Runtime* g_runtime = nullptr;
}  // namespace

// A text argument that notes whether it was read on one of the runtime's workers.
struct TextReadWhere {
  std::string text;
  bool on_worker = false;
};

}  // namespace brindlecrest::desktop::ipc

namespace brindlecrest::core::json {
template <>
struct Codec<desktop::ipc::TextReadWhere> {
  using T = desktop::ipc::TextReadWhere;
  template <bool H, class N>
  static rec::NodeResult read_node(const N& n, T& out) {
    out.on_worker = desktop::ipc::g_runtime->on_worker_thread();
    return Codec<std::string>::read_node<H>(n, out.text);
  }
  static rec::TextResult read_text(TextReader& r, T& out) {
    out.on_worker = desktop::ipc::g_runtime->on_worker_thread();
    return Codec<std::string>::read_text(r, out.text);
  }
  static void write_text(std::string& out, const T& v) { append_string(out, v.text); }
  static Value write_value(const T& v) { return Value(v.text); }
  static std::string type_name() { return "string"; }
};
namespace types {
template <>
struct Describe<desktop::ipc::TextReadWhere> {
  static DescPtr describe(TypeCollection& types) { return types.string_type(); }
};
}  // namespace types
}  // namespace brindlecrest::core::json

namespace brindlecrest::desktop::ipc {
namespace {

using testing::Answers;

// Where a command of each mode had its argument read: "worker" or "aside".
template <Mode M>
struct WhereRead {
  static constexpr std::string_view name = M == Mode::Task     ? "read_in_task"
                                           : M == Mode::Inline ? "read_inline"
                                                               : "read_blocking";
  static constexpr std::array<std::string_view, 1> keys = {"text"};
  using Args = std::tuple<TextReadWhere>;
  using Reply = std::string;
  static constexpr Mode mode = M;
  static std::string where(const TextReadWhere& t) { return t.on_worker ? "worker" : "aside"; }
  static CommandResult<std::string> run(const CommandContext&, TextReadWhere t) requires(M != Mode::Task) {
    return where(t);
  }
  static boost::asio::awaitable<CommandResult<std::string>> run(const CommandContext&,
                                                                TextReadWhere t) requires(M == Mode::Task) {
    co_return where(t);
  }
};

struct EchoText {
  static constexpr std::string_view name = "echo_text";
  static constexpr std::array<std::string_view, 2> keys = {"text", "times"};
  using Args = std::tuple<std::string, std::optional<std::uint32_t>>;
  using Reply = std::string;
  static boost::asio::awaitable<CommandResult<std::string>> run(const CommandContext&, std::string text,
                                                                std::optional<std::uint32_t> times) {
    std::string out;
    for (std::uint32_t i = 0; i < times.value_or(1); ++i) out += text;
    co_return out;
  }
};

struct CountInline {
  static constexpr std::string_view name = "count_inline";
  static constexpr std::array<std::string_view, 1> keys = {"items"};
  using Args = std::tuple<std::vector<std::string>>;
  using Reply = std::uint32_t;
  static constexpr Mode mode = Mode::Inline;
  static CommandResult<std::uint32_t> run(const CommandContext&, std::vector<std::string> items) {
    return static_cast<std::uint32_t>(items.size());
  }
};

struct AlwaysFails {
  static constexpr std::string_view name = "always_fails";
  static constexpr std::array<std::string_view, 0> keys = {};
  using Args = std::tuple<>;
  using Reply = void;
  static boost::asio::awaitable<CommandResult<void>> run(const CommandContext&) {
    co_return core::Err(dto::AppErrorDto::not_found("Profile not found: p9"));
  }
};

struct Throws {
  static constexpr std::string_view name = "throws_midway";
  static constexpr std::array<std::string_view, 0> keys = {};
  using Args = std::tuple<>;
  using Reply = bool;
  static boost::asio::awaitable<CommandResult<bool>> run(const CommandContext&) {
    throw std::runtime_error("boom");
    co_return true;
  }
};

// Waits until the test lets it go, so that calls overlap.
core::async::CancellationToken g_release;
struct WaitsForRelease {
  static constexpr std::string_view name = "waits_for_release";
  static constexpr std::array<std::string_view, 1> keys = {"tag"};
  using Args = std::tuple<std::string>;
  using Reply = std::string;
  static boost::asio::awaitable<CommandResult<std::string>> run(const CommandContext&, std::string tag) {
    co_await g_release.cancelled();
    co_return tag;
  }
};

// Answers whether its body ran off the runtime's workers; a negative count throws.
struct BlockingCount {
  static constexpr std::string_view name = "blocking_count";
  static constexpr std::array<std::string_view, 1> keys = {"items"};
  using Args = std::tuple<std::vector<std::string>>;
  using Reply = std::string;
  static constexpr Mode mode = Mode::Blocking;
  static CommandResult<std::string> run(const CommandContext& ctx, std::vector<std::string> items) {
    if (items.empty()) throw std::runtime_error("nothing to count");
    const bool off_workers = ctx.runtime == g_runtime && !g_runtime->on_worker_thread();
    return std::to_string(items.size()) + (off_workers ? " off the workers" : " on a worker");
  }
};

struct NotBuilt {
  static constexpr std::string_view name = "not_built_yet";
  static constexpr std::array<std::string_view, 1> keys = {"profileId"};
  using Args = std::tuple<std::string>;
  using Reply = std::uint32_t;
};

constexpr CommandEntry kEcho = command_entry<EchoText>();
constexpr CommandEntry kCount = command_entry<CountInline>();
constexpr CommandEntry kFails = command_entry<AlwaysFails>();
constexpr CommandEntry kThrows = command_entry<Throws>();
constexpr CommandEntry kWaits = command_entry<WaitsForRelease>();
constexpr CommandEntry kNotBuilt = command_entry<NotBuilt>();
constexpr CommandEntry kBlocking = command_entry<BlockingCount>();
constexpr CommandEntry kReadInTask = command_entry<WhereRead<Mode::Task>>();
constexpr CommandEntry kReadInline = command_entry<WhereRead<Mode::Inline>>();
constexpr CommandEntry kReadBlocking = command_entry<WhereRead<Mode::Blocking>>();
constexpr const CommandEntry* kTable[] = {&kEcho,     &kCount,    &kFails,      &kThrows,     &kWaits,
                                          &kNotBuilt, &kBlocking, &kReadInTask, &kReadInline, &kReadBlocking};

class DispatcherTest : public ::testing::Test {
 protected:
  // The throwing body's exception is reported after its answer; the hook stays quiet until the
  // runtime is gone.
  DispatcherTest() {
    core::async::set_panic_hook([](const std::string&) {});
    g_runtime = &runtime;
  }
  ~DispatcherTest() override {
    runtime.shutdown();
    core::async::set_panic_hook(nullptr);
  }

  core::async::Runtime runtime{{.worker_threads = 2, .blocking_threads = 1}};
  Dispatcher dispatcher{kTable, CommandContext{nullptr, nullptr, "main", &runtime}};
  Answers answers;

  Answer answer_of(std::string command, std::string args) {
    EXPECT_TRUE(dispatcher.invoke(answers.call(std::move(command), std::move(args))));
    EXPECT_EQ(answers.wait_for(1), 1u);
    return answers.only();
  }
};

TEST_F(DispatcherTest, FindsCommandsByTheirExactBytesOnly) {
  EXPECT_EQ(dispatcher.find("echo_text"), &kEcho);
  for (std::string_view name : {"Echo_text", "echo_text ", " echo_text", "echo_tex", "echo_text2", "echo_textx",
                                "ECHO_TEXT", "", "plugin:echo_text"}) {
    EXPECT_EQ(dispatcher.find(name), nullptr) << name;
  }
}

TEST_F(DispatcherTest, AnUnknownNameIsReleasedUnansweredForTheShellToRefuse) {
  EXPECT_FALSE(dispatcher.invoke(answers.call("Echo_text", "{}")));
  EXPECT_EQ(answers.count(), 0u);
  EXPECT_EQ(unknown_command("Echo_text").to_json(), R"({"code":"NotFound","details":"Command Echo_text not found"})");
}

TEST_F(DispatcherTest, ATaskCommandReadsItsArgumentsAndAnswersItsReply) {
  EXPECT_EQ(answer_of("echo_text", R"({"text":"ab","times":3})").json, R"("ababab")");
}

TEST_F(DispatcherTest, AnOptionalArgumentMayBeMissingOrNull) {
  EXPECT_EQ(answer_of("echo_text", R"({"text":"ab","times":null})").json, R"("ab")");
}

TEST_F(DispatcherTest, ArgumentsThatDoNotReadAreRefusedBeforeTheBodyRuns) {
  struct Case {
    std::string args;
    std::string details;
  };
  const Case cases[] = {
      {R"({})", "invalid args `text` for command `echo_text`: command echo_text missing required key text"},
      {R"({"times":2})", "invalid args `text` for command `echo_text`: command echo_text missing required key text"},
      {R"({"text":1})", "invalid args `text` for command `echo_text`: invalid type: integer `1`, expected a string"},
      {R"({"text":"a","times":-1})",
       "invalid args `times` for command `echo_text`: invalid value: integer `-1`, expected u32"},
      {R"({"text":null})", "invalid args `text` for command `echo_text`: invalid type: null, expected a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    Answers local;
    ASSERT_TRUE(dispatcher.invoke(local.call("echo_text", c.args)));
    ASSERT_EQ(local.wait_for(1), 1u);
    const auto a = local.only();
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.json, unreadable_arguments(c.details).to_json());
  }
}

TEST_F(DispatcherTest, ABytesPayloadReadsNoKeyedArgument) {
  Call call = answers.call("echo_text", "");
  call.payload = Payload::bytes("\x01\x02");
  ASSERT_TRUE(dispatcher.invoke(std::move(call)));
  ASSERT_EQ(answers.wait_for(1), 1u);
  EXPECT_EQ(answers.only().json,
            unreadable_arguments("invalid args `text` for command `echo_text`: command echo_text expected a "
                                 "value for key text but the IPC call used a bytes payload")
                .to_json());
}

TEST_F(DispatcherTest, AnInlineCommandIsAnsweredBeforeDispatchReturns) {
  ASSERT_TRUE(dispatcher.invoke(answers.call("count_inline", R"({"items":["a","b"]})")));
  ASSERT_EQ(answers.count(), 1u);
  EXPECT_EQ(answers.only().json, "2");
}

TEST_F(DispatcherTest, ABlockingCommandRunsItsBodyOnTheBlockingPool) {
  auto call = [&](std::string args) {
    Answers local;
    EXPECT_TRUE(dispatcher.invoke(local.call("blocking_count", std::move(args))));
    EXPECT_EQ(local.wait_for(1), 1u);
    return local.only();
  };
  EXPECT_EQ(call(R"({"items":["a","b"]})").json, R"("2 off the workers")");
  // Its arguments are read before any job is queued; a body that throws still answers.
  const auto refused = call(R"({"items":3})");
  EXPECT_FALSE(refused.ok);
  EXPECT_NE(refused.json.find("invalid args `items` for command `blocking_count`"), std::string::npos) << refused.json;
  const auto thrown = call(R"({"items":[]})");
  EXPECT_FALSE(thrown.ok);
  EXPECT_NE(thrown.json.find("Task join error: "), std::string::npos) << thrown.json;
  EXPECT_NE(thrown.json.find("nothing to count"), std::string::npos) << thrown.json;
}

// A worker runs the steps of many callers (every connection of a bridge placed on it): arguments
// that take long to read are read on the blocking pool, whatever the command's mode, and others
// where the call was delivered.
TEST_F(DispatcherTest, LargeArgumentsAreReadOffTheWorkers) {
  const std::string large(kLargePayloadBytes, 'a');
  struct Case {
    std::string command;
    bool large;
    std::string where;
  };
  const Case cases[] = {
      {"read_in_task", false, "worker"}, {"read_in_task", true, "aside"}, {"read_blocking", false, "worker"},
      {"read_blocking", true, "aside"},  {"read_inline", true, "aside"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + (c.large ? " large" : " small"));
    Answers local;
    Call call = local.call(c.command, R"({"text":")" + (c.large ? large : std::string("a")) + R"("})");
    call.executor = runtime.executor();
    ASSERT_TRUE(dispatcher.invoke(std::move(call)));
    ASSERT_EQ(local.wait_for(1), 1u);
    EXPECT_EQ(local.only().json, "\"" + c.where + "\"");
  }
}

TEST_F(DispatcherTest, ATaskCommandIsAnsweredAfterDispatchReturned) {
  ASSERT_TRUE(dispatcher.invoke(answers.call("waits_for_release", R"({"tag":"x"})")));
  EXPECT_EQ(answers.count(), 0u);
  g_release.cancel();
  ASSERT_EQ(answers.wait_for(1), 1u);
  EXPECT_EQ(answers.only().json, R"("x")");
  g_release = core::async::CancellationToken();
}

TEST_F(DispatcherTest, OverlappingCallsOfOneCommandEachGetTheirOwnAnswer) {
  for (const char* tag : {"first", "second", "third"}) {
    ASSERT_TRUE(dispatcher.invoke(answers.call("waits_for_release", std::string(R"({"tag":")") + tag + "\"}", tag)));
  }
  g_release.cancel();
  ASSERT_EQ(answers.wait_for(3), 3u);
  for (const auto& a : answers.all()) EXPECT_EQ(a.answer.json, "\"" + a.tag + "\"");
  g_release = core::async::CancellationToken();
}

TEST_F(DispatcherTest, FailuresAnswerTheirErrorAndABodyThatThrowsStillAnswers) {
  auto fails = answer_of("always_fails", "{}");
  EXPECT_FALSE(fails.ok);
  EXPECT_EQ(fails.json, R"({"code":"NotFound","details":"Profile not found: p9"})");

  Answers thrown;
  ASSERT_TRUE(dispatcher.invoke(thrown.call("throws_midway", "{}")));
  ASSERT_EQ(thrown.wait_for(1), 1u);
  EXPECT_EQ(thrown.only().json,
            R"({"code":"Internal","details":"The command `throws_midway` ended without an answer"})");
}

TEST_F(DispatcherTest, ACommandWithoutItsServiceSaysSoAfterReadingItsArguments) {
  auto missing = answer_of("not_built_yet", "{}");
  EXPECT_EQ(missing.json, R"({"code":"InvalidInput","details":"invalid args `profileId` for command `not_built_yet`: )"
                          R"(command not_built_yet missing required key profileId","reason":"unreadable_arguments"})");
  Answers local;
  ASSERT_TRUE(dispatcher.invoke(local.call("not_built_yet", R"({"profileId":"p"})")));
  ASSERT_EQ(local.wait_for(1), 1u);
  EXPECT_EQ(local.only().json,
            R"({"code":"Internal","details":"The command `not_built_yet` is not available in this build",)"
            R"("reason":"not_available"})");
  EXPECT_FALSE(kNotBuilt.built);
  EXPECT_TRUE(kEcho.built);
}

}  // namespace
}  // namespace brindlecrest::desktop::ipc
