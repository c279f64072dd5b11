#pragma once

// A command of the front end, declared once as a small struct:
//
//   struct GetProfile {
//     static constexpr std::string_view name = "get_profile";
//     static constexpr std::array<std::string_view, 1> keys = {"profileId"};
//     using Args = std::tuple<std::string>;      // one type per key, std::optional<T> when it may be left out
//     using Reply = dto::ProfileDto;             // void: the reply is null
//     // optional: static constexpr Mode mode = Mode::Inline; static constexpr std::string_view doc = " ...";
//     // the body, when the command is built:
//     static boost::asio::awaitable<CommandResult<Reply>> run(const CommandContext& ctx, std::string profile_id);
//     // or, with mode = Mode::Blocking, a plain function the blocking pool runs:
//     static CommandResult<Reply> run(const CommandContext& ctx, std::string profile_id);
//   };
//   constexpr CommandEntry kGetProfile = command_entry<GetProfile>();
//
// The entry reads each argument under its key, in order, before the body runs; a missing or
// unreadable one rejects the call with the argument text and the body never runs. A command
// without a body answers that it is not available in this build.

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/async/runtime.hpp"
#include "core/async/semaphore.hpp"
#include "core/json/record.hpp"
#include "core/json/type_describe.hpp"
#include "core/result.hpp"
#include "desktop/dto/app_error.hpp"
#include "desktop/dto/wire.hpp"
#include "desktop/ipc/call.hpp"

namespace brindlecrest::desktop {
struct AppServices;
class Application;
}  // namespace brindlecrest::desktop

namespace brindlecrest::desktop::ipc {

template <class T>
using CommandResult = core::Result<T, dto::AppErrorDto>;

// What an entry is given besides its arguments: the application's services, the application (the
// window shell that delivered the call), the calling window and the runtime its task runs on.
struct CommandContext {
  std::shared_ptr<const AppServices> services;
  Application* app = nullptr;
  std::string window = "main";
  core::async::Runtime* runtime = nullptr;
};

enum class Mode : std::uint8_t {
  Task,      // runs as its own task; the dispatcher does not wait for it
  Inline,    // runs on the thread that delivered the call, answered before dispatch returns
  Blocking,  // a plain body (SQLite, files) run on the blocking pool; to the caller like Task
};

// Describes a type for the front end's bindings.
using DescribeFn = core::json::types::DescPtr (*)(core::json::types::TypeCollection&);

struct ArgSpec {
  std::string_view key;  // the front-end key, lower camel case
  bool optional = false;
  std::string (*type_name)() = nullptr;
  DescribeFn describe = nullptr;
};

struct CommandEntry {
  std::string_view name;
  Mode mode = Mode::Task;
  std::span<const ArgSpec> args;
  std::string (*reply_type)() = nullptr;
  std::string_view doc;
  bool built = false;  // false while the command answers that it is not available in this build
  void (*start)(const CommandContext&, Call&&) = nullptr;
  DescribeFn describe_reply = nullptr;
};

// The answer of a command whose subsystem is not part of this build yet.
dto::AppErrorDto not_available(std::string_view command);

// A call whose arguments could not be read: `InvalidInput` with the reader's text, its reason
// saying so.
dto::AppErrorDto unreadable_arguments(std::string text);

// The argument rejection texts, for a JSON and for a raw-bytes payload.
std::string bytes_payload_text(std::string_view command, std::string_view key);

// The answer of a blocking body that never ran or ended in an exception.
dto::AppErrorDto join_failed(const core::async::JoinError& error);

// Reading a payload this long (a tree of megabytes) would hold up every other caller whose work
// shares the thread (a bridge connection's worker serves many): such payloads are read on the
// blocking pool instead, a few at a time across the process (`large_payload_reads`).
inline constexpr std::size_t kLargePayloadBytes = std::size_t{256} << 10;
core::async::Semaphore& large_payload_reads();

namespace detail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {
  using Inner = T;
};

template <class T>
std::string type_name_of() {
  if constexpr (std::is_void_v<T>) return "null";
  else return core::json::Codec<T>::type_name();
}

template <class C, std::size_t... I>
constexpr auto make_specs(std::index_sequence<I...>) {
  return std::array<ArgSpec, sizeof...(I)>{
      ArgSpec{C::keys[I], IsOptional<std::tuple_element_t<I, typename C::Args>>::value,
              &type_name_of<std::tuple_element_t<I, typename C::Args>>,
              &core::json::types::describe<std::tuple_element_t<I, typename C::Args>>}...};
}

template <class C>
struct Specs {
  static constexpr std::size_t N = std::tuple_size_v<typename C::Args>;
  static_assert(N == C::keys.size(), "one argument type per key");
  static constexpr auto value = make_specs<C>(std::make_index_sequence<N>{});
};

template <class C>
constexpr Mode mode_of() {
  if constexpr (requires { C::mode; }) return C::mode;
  else return Mode::Task;
}

template <class C>
constexpr std::string_view doc_of() {
  if constexpr (requires { C::doc; }) return C::doc;
  else return {};
}

template <class C, class = typename C::Args>
struct HasBody : std::false_type {};
template <class C, class... A>
    struct HasBody<C, std::tuple<A...>> : std::bool_constant < requires(const CommandContext& ctx, A&&... a) {
  C::run(ctx, std::move(a)...);
} > {};

// Reads one argument; the first failure ends the reading.
template <class T>
dto::ArgumentResult<T> read_arg(const dto::InvokeArgs& args, std::string_view key) {
  if constexpr (IsOptional<T>::value) return args.optional<typename IsOptional<T>::Inner>(key);
  else return args.required<T>(key);
}

template <class Tuple, std::size_t... I>
dto::ArgumentResult<Tuple> read_all(const dto::InvokeArgs& args, std::span<const ArgSpec> specs,
                                      std::index_sequence<I...>) {
  std::tuple<std::optional<std::tuple_element_t<I, Tuple>>...> slots;
  std::optional<dto::ArgumentError> error;
  auto one = [&]<std::size_t J>(std::integral_constant<std::size_t, J>) {
    if (error) return;
    auto r = read_arg<std::tuple_element_t<J, Tuple>>(args, specs[J].key);
    if (!r) error = std::move(r).error();
    else std::get<J>(slots).emplace(std::move(r).value());
  };
  (one(std::integral_constant<std::size_t, I>{}), ...);
  if (error) return core::Err(std::move(*error));
  return Tuple(std::move(*std::get<I>(slots))...);
}

// The arguments of one call in declaration order, or the rejection text. The payload's text is
// let go once its tree is built: a large call holds the text, the tree and the arguments read
// from it only two at a time.
template <class C>
dto::ArgumentResult<typename C::Args> read_arguments(Payload& payload) {
  using Args = typename C::Args;
  constexpr std::size_t n = std::tuple_size_v<Args>;
  if constexpr (n == 0) {
    return Args{};
  } else {
    if (payload.kind == Payload::Kind::Bytes) {
      return core::Err(dto::ArgumentError{dto::ArgumentError::Kind::Invalid,
                                          dto::invalid_argument_text(C::name, C::keys[0], bytes_payload_text(C::name, C::keys[0]))});
    }
    auto parsed = dto::InvokeArgs::parse(C::name, payload.data);
    std::string().swap(payload.data);
    if (!parsed) return core::Err(std::move(parsed).error());
    return read_all<Args>(*parsed, Specs<C>::value, std::make_index_sequence<n>{});
  }
}

template <class Reply>
void answer(Responder& responder, CommandResult<Reply>&& result) {
  if (!result) {
    responder.reject(result.error());
    return;
  }
  if constexpr (std::is_void_v<Reply>) responder.resolve("null");
  else responder.resolve(core::json::write_text(*result));
}

template <class C>
CommandResult<typename C::Reply> fallback(const CommandContext&) {
  return core::Err(not_available(C::name));
}

template <class C>
auto call_body(const CommandContext& ctx, typename C::Args&& args) {
  return std::apply([&](auto&&... a) { return C::run(ctx, std::move(a)...); }, std::move(args));
}

// The arguments, or the rejection of a call whose arguments do not read.
template <class C>
CommandResult<typename C::Args> arguments_of(Payload& payload) {
  auto args = read_arguments<C>(payload);
  if (!args) return core::Err(unreadable_arguments(std::move(args).error().text));
  return std::move(args).value();
}

// A payload that would be read as a tree of kLargePayloadBytes or more.
template <class C>
bool read_aside(const Payload& payload) {
  return std::tuple_size_v<typename C::Args> > 0 && payload.kind == Payload::Kind::Json &&
         payload.data.size() >= kLargePayloadBytes;
}

// The arguments: a large payload's read on the blocking pool, within the bound of such reads
// (the job owns the payload, so a caller that goes away meanwhile leaves it nothing to read
// from), any other here.
template <class C>
boost::asio::awaitable<CommandResult<typename C::Args>> arguments_for(const CommandContext& ctx, Payload& payload) {
  if (!read_aside<C>(payload)) co_return arguments_of<C>(payload);
  auto acquiring = large_payload_reads().acquire();
  auto permit = co_await std::move(acquiring);
  core::async::Runtime* runtime = ctx.runtime ? ctx.runtime : core::async::Runtime::current();
  auto job = [p = std::move(payload)]() mutable { return arguments_of<C>(p); };
  auto task = runtime->spawn_blocking(std::move(job));
  auto done = co_await task.join();
  if (!done) co_return core::Err(join_failed(done.error()));
  co_return std::move(done).value();
}

// Takes only what it uses of the call: every byte of its frame is allocated for each call, and a
// frame over about a kilobyte is never kept by asio for the next one. An Inline command comes
// here only with a large payload: its body then runs once the arguments are read.
template <class C>
boost::asio::awaitable<void> run_task(CommandContext ctx, Payload payload, Responder responder) {
  // Called from its own executor (a bridge connection's), the task begins at once: a command
  // that needs no wait answers within the caller's step, with no extra trip through the queue.
  // A caller on another thread (the window's) gets its thread back before the task begins.
  auto reading = arguments_for<C>(ctx, payload);
  auto args = co_await std::move(reading);
  if (!args) {
    responder.reject(args.error());
    co_return;
  }
  if constexpr (HasBody<C>::value) {
    if constexpr (mode_of<C>() == Mode::Inline) {
      answer<typename C::Reply>(responder, call_body<C>(ctx, std::move(args).value()));
    } else {
      auto result = co_await call_body<C>(ctx, std::move(args).value());
      answer<typename C::Reply>(responder, std::move(result));
    }
  } else {
    answer<typename C::Reply>(responder, fallback<C>(ctx));
  }
}

// A Blocking command: its arguments are read here (a large payload's on the blocking pool), its
// body runs on the blocking pool with what it was given moved into the job.
template <class C>
boost::asio::awaitable<void> run_blocking(CommandContext ctx, Payload payload, Responder responder) {
  auto reading = arguments_for<C>(ctx, payload);
  auto args = co_await std::move(reading);
  if (!args) {
    responder.reject(args.error());
    co_return;
  }
  if constexpr (HasBody<C>::value) {
    core::async::Runtime* runtime = ctx.runtime ? ctx.runtime : core::async::Runtime::current();
    // Made outside the co_await expression (g++ 12, core/async/runtime.hpp).
    auto job = runtime->spawn_blocking([ctx, args = std::move(args).value()]() mutable {
      return call_body<C>(ctx, std::move(args));
    });
    auto done = co_await job.join();
    if (!done) responder.reject(join_failed(done.error()));
    else answer<typename C::Reply>(responder, std::move(done).value());
  } else {
    answer<typename C::Reply>(responder, fallback<C>(ctx));
  }
}

template <class C>
void start(const CommandContext& base, Call&& call) {
  CommandContext ctx = base;
  ctx.window = std::move(call.window);
  if constexpr (mode_of<C>() == Mode::Inline) {
    if (read_aside<C>(call.payload)) {
      auto ex = call.executor ? call.executor : ctx.runtime->executor();
      core::async::spawn_detached(ex, run_task<C>(std::move(ctx), std::move(call.payload), std::move(call.responder)));
      return;
    }
    auto args = read_arguments<C>(call.payload);
    if (!args) {
      call.responder.reject(unreadable_arguments(std::move(args).error().text));
      return;
    }
    if constexpr (HasBody<C>::value)
      answer<typename C::Reply>(call.responder, call_body<C>(ctx, std::move(args).value()));
    else answer<typename C::Reply>(call.responder, fallback<C>(ctx));
  } else if constexpr (mode_of<C>() == Mode::Blocking) {
    auto ex = call.executor ? call.executor : ctx.runtime->executor();
    core::async::spawn_detached(ex, run_blocking<C>(std::move(ctx), std::move(call.payload), std::move(call.responder)));
  } else {
    // No handle: the task answers through the responder and nobody joins it.
    auto ex = call.executor ? call.executor : ctx.runtime->executor();
    core::async::spawn_detached(ex, run_task<C>(std::move(ctx), std::move(call.payload), std::move(call.responder)));
  }
}

}  // namespace detail

template <class C>
constexpr CommandEntry command_entry() {
  return CommandEntry{C::name,
                      detail::mode_of<C>(),
                      std::span<const ArgSpec>(detail::Specs<C>::value),
                      &detail::type_name_of<typename C::Reply>,
                      detail::doc_of<C>(),
                      detail::HasBody<C>::value,
                      &detail::start<C>,
                      &core::json::types::describe<typename C::Reply>};
}

}  // namespace brindlecrest::desktop::ipc
