/*
 * Answers JSON-RPC messages, from a raw line to the reply text. A line is decoded, its message is
 * dispatched by method, and the reply is written with the id text taken from the line. An empty
 * optional on this path means that nothing is to be sent, which differs from an error reply. What
 * can be settled without work is decided by a plain function that can also be called before a
 * request is queued or started.
 */
#include "mcp/server.hpp"

#include <algorithm>
#include <utility>

#include "core/async/runtime.hpp"
#include "core/log/log.hpp"
#include "mcp/args.hpp"
#include "mcp/catalogue.hpp"
#include "mcp/fence.hpp"
#include "mcp/prompts.hpp"
#include "mcp/protocol.hpp"
#include "mcp/resources.hpp"
#include "mcp/router.hpp"
#include "mcp/wire.hpp"

namespace brindlecrest::mcp::server {

namespace json = core::json;
using wire::error_reply;

namespace {

// Wraps a value in the JSON-RPC envelope with the id the client sent, by which it matches the
// reply to its request.
json::Value reply(json::Value id, std::string_view member, json::Value value) {
  json::Value out = json::Value::object({{"jsonrpc", "2.0"}, {"id", std::move(id)}});
  out.set(std::string(member), std::move(value));
  return out;
}

// An empty vector still gives an array, so resources/list answers with an empty list and not with
// a missing member.
json::Value list_reply(json::Value id, std::string_view key, std::vector<json::Value> items) {
  json::Value arr = json::Value(json::Array(std::move(items)));
  return reply(std::move(id), "result", json::Value::object({{key, std::move(arr)}}));
}

json::Value handshake(const json::Value& params) {
  // A client that asks for a revision this server also speaks gets it; any other request gets
  // the current one, and the client decides whether it can go on.
  std::string_view version = kProtocolVersion;
  // A client asking for "2025-06-18" is answered with that; one asking for a revision not in the
  // list, or naming none, is answered with "2026-07-28".
  if (auto asked = params.get_string("protocolVersion")) {
    if (std::find(kAlsoSupportedVersions.begin(), kAlsoSupportedVersions.end(), *asked) !=
        kAlsoSupportedVersions.end())
      version = *asked;
  }
  return json::Value::object(
      {{"protocolVersion", version},
       {"capabilities", json::Value::object({{"tools", json::Value::empty_object()},
                                             {"resources", json::Value::empty_object()},
                                             {"prompts", json::Value::empty_object()}})},
       {"serverInfo", json::Value::object({{"name", kServerName}, {"version", kServerVersion}})}});
}

json::Value tool_result(std::string text, bool is_error) {
  return json::Value::object(
      {{"content", json::Value::array({json::Value::object({{"type", "text"}, {"text", std::move(text)}})})},
       {"isError", is_error}});
}

// The params are held by reference, so the caller must keep them alive until this coroutine has
// ended; handle_request does so by awaiting it in the frame that owns them.
boost::asio::awaitable<json::Value> call_tool(json::Value id, const json::Value& params,
                                              std::filesystem::path data_dir) {
  const auto name = params.get_string("name");
  if (!name)
    co_return error_reply(std::move(id), kInvalidParams, "Missing 'name' in tools/call parameters");
  const json::Value* given = params.find("arguments");
  // Missing arguments count as an empty object, so a tool without required ones can be called by
  // name alone. Arguments of another type are passed on for the tool layer to judge.
  json::Value arguments = given ? *given : json::Value::empty_object();
  auto aw = tools::call_tool(std::move(arguments), std::string(*name), std::move(data_dir));
  auto outcome = co_await std::move(aw);
  // A tool that fails is still a result, marked isError, so that the assistant can read the reason
  // and react. Error replies are kept for a call that is itself malformed.
  if (!outcome) co_return reply(std::move(id), "result", tool_result(outcome.error().text, true));
  const json::Value& v = outcome->value;
  // A string goes out as it stands; written as JSON it would gain quotes and escapes, so that a
  // line break would show as \n.
  std::string text = v.is_string() ? v.string() : json::write_pretty(v);
  // Only an outcome that names a source is fenced, and the source labels the fence.
  if (!outcome->untrusted_source.empty()) text = fence(outcome->untrusted_source, text);
  co_return reply(std::move(id), "result", tool_result(std::move(text), false));
}

boost::asio::awaitable<json::Value> read_resource(json::Value id, const json::Value& params,
                                                  std::filesystem::path data_dir) {
  const auto uri = params.get_string("uri");
  if (!uri) co_return error_reply(std::move(id), kInvalidParams, "Missing 'uri' in resources/read parameters");
  // The job runs on another thread, so it carries its own copy of the URI, not a view into the
  // params.
  auto fn = [dir = std::move(data_dir), u = std::string(*uri)] { return resources::read_resource(dir, u); };
  auto aw = core::async::run_blocking(std::move(fn));
  auto job = co_await std::move(aw);
  // The job's own failure and the resource's failure are separate layers; both become error
  // replies with the same code, unlike a failed tool.
  if (!job) co_return error_reply(std::move(id), kInvalidParams, "Task join error: " + job.error().display());
  if (!*job) co_return error_reply(std::move(id), kInvalidParams, job->error().text);
  co_return reply(std::move(id), "result", std::move(**job));
}

json::Value get_prompt(json::Value id, const json::Value& params) {
  const auto name = params.get_string("name");
  if (!name) return error_reply(std::move(id), kInvalidParams, "Missing 'name' in prompts/get parameters");
  const json::Value* given = params.find("arguments");
  // The qualifier is needed: inside the unnamed namespace the bare name would find the function
  // being defined here, which takes other parameters.
  auto filled = server::get_prompt(*name, given ? *given : json::Value::empty_object());
  if (!filled) return error_reply(std::move(id), kInvalidParams, filled.error().text);
  return reply(std::move(id), "result", std::move(*filled));
}

}  // namespace

// Three answers: nullopt means the message needs handle_request, an AtOnce without a reply means
// nothing is to be sent, and one with a reply is ready to go. The missing id is tested before the
// null one, as only the former makes a notification.
std::optional<AtOnce> answer_at_once(const json::Value& message) {
  const json::Value* id = message.find("id");
  // A notification is never answered. None that this server knows asks it for work (a
  // cancellation is the host's), and one it does not know, a tools/call among them, is not
  // carried out: nobody would hear how it went.
  if (!id) return AtOnce{};
  // A response of the client: this server sends no requests, so there is nothing to match it to.
  if (!message.find("method") && (message.find("result") || message.find("error"))) return AtOnce{};
  const auto method = message.get_string("method");
  // The handshake's end is taken as a notification, whatever it carries.
  if (method == "notifications/initialized" || method == "initialized") return AtOnce{};
  // A null id names no request: its reply could not be told from that of any other.
  if (id->is_null())
    return AtOnce{error_reply(nullptr, kInvalidRequest, "Invalid request: 'id' must not be null")};
  if (method && *method == "ping") return AtOnce{reply(*id, "result", json::Value::empty_object())};
  return std::nullopt;
}

// Estimates the memory a request will need. Other methods count their decoded form alone; a tool
// call counts it twice and adds 6 KiB for each work item. With 1,000 decoded bytes and 10 items
// that is 2,000 + 61,440 = 63,440 bytes. From 2,731 items on, the items alone exceed the 16 MiB of
// kMaxBytesInFlight.
std::size_t working_size(const json::Value& message) {
  // Measured: converting a macro of 10,000 empty actions to a workflow takes about 60 MB.
  constexpr std::size_t kReplyBytesPerItem = 6 << 10;
  const std::size_t decoded = wire::decoded_size(message);
  if (message.get_string("method") != "tools/call") return decoded;
  const json::Value* params = message.find("params");
  const json::Value* arguments = params ? params->find("arguments") : nullptr;
  const std::size_t items = arguments ? tools::work_items(*arguments) : 0;
  return 2 * decoded + items * kReplyBytesPerItem;
}

boost::asio::awaitable<std::optional<json::Value>> handle_request(json::Value request,
                                                                  std::filesystem::path data_dir) {
  const json::Value* id_member = request.find("id");
  const bool has_id = id_member != nullptr;
  // Copied, because the id is moved into a reply while the request itself must stay whole for
  // answer_at_once.
  json::Value id = has_id ? *id_member : json::Value(nullptr);
  const auto method_view = request.get_string("method");
  if (!method_view) co_return std::nullopt;
  const std::string method(*method_view);
  // The level is tested first, so the id is turned into text only when the line will be logged.
  if (core::log::enabled(core::log::Level::kDebug, kServerTarget)) {
    const std::string id_text = has_id ? "Some(" + json::write_compact(id) + ")" : "None";
    core::log::debug(kServerTarget, "Handling MCP request", {{"method", method}, {"id", id_text}});
  }
  const json::Value* params_member = request.find("params");
  // Params that are missing or not an object become null, so each handler reports its own missing
  // member instead of testing the type.
  const json::Value params = params_member && params_member->is_object() ? *params_member : json::Value(nullptr);

  // Must stay ahead of the dispatch: past this point the id is present and not null, so each reply
  // below can be matched to its request. It also covers callers that did not ask answer_at_once
  // themselves.
  if (auto now = answer_at_once(request)) co_return std::move(now->reply);
  if (method == "initialize") co_return reply(std::move(id), "result", handshake(params));
  if (method == "tools/list") co_return list_reply(std::move(id), "tools", tools::list_tools());
  // Every document is named by a template; there is no fixed resource to list.
  if (method == "resources/list") co_return list_reply(std::move(id), "resources", {});
  if (method == "resources/templates/list")
    co_return list_reply(std::move(id), "resourceTemplates", resources::list_resource_templates());
  if (method == "prompts/list") co_return list_reply(std::move(id), "prompts", list_prompts());
  if (method == "prompts/get") co_return get_prompt(std::move(id), params);
  if (method == "tools/call") {
    // The params stay in this frame while the call is awaited, which the reference taken by
    // call_tool depends on.
    auto aw = call_tool(std::move(id), params, std::move(data_dir));
    co_return co_await std::move(aw);
  }
  if (method == "resources/read") {
    auto aw = read_resource(std::move(id), params, std::move(data_dir));
    co_return co_await std::move(aw);
  }
  co_return error_reply(std::move(id), kMethodNotFound, "Method not found: " + method);
}

// The raw id bypasses handle_request and goes straight to the writer, beside the reply that holds
// the decoded one. A message that calls for no answer gives nullopt, and nothing is written.
boost::asio::awaitable<std::optional<std::string>> answer_message(json::Value message, std::string raw_id,
                                                                  std::filesystem::path data_dir) {
  auto aw = handle_request(std::move(message), std::move(data_dir));
  auto reply = co_await std::move(aw);
  if (!reply) co_return std::nullopt;
  co_return wire::write_reply(*reply, raw_id);
}

boost::asio::awaitable<std::optional<std::string>> handle_line(std::string line, std::filesystem::path data_dir) {
  auto read = wire::read_line(line);
  // A reply set by the reader settles the line without a dispatch. With neither a reply nor a
  // message the result is empty, and the line goes unanswered.
  if (read.reply || !read.message) co_return std::move(read.reply);
  auto aw = answer_message(std::move(*read.message), std::move(read.raw_id), std::move(data_dir));
  co_return co_await std::move(aw);
}

}  // namespace brindlecrest::mcp::server
