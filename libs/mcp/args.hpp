#pragma once

// The readers of a tool call's arguments and the store opening of a call, with the texts both
// dispatchers report.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/value.hpp"
#include "core/result.hpp"
#include "mcp/tool_outcome.hpp"
#include "storage/database.hpp"

namespace brindlecrest::mcp::tools {

template <class T>
using Read = core::Result<T, ToolFailure>;

Read<const core::json::Object*> args_object(const core::json::Value& arguments);
Read<std::string> required_str(const core::json::Object& args, std::string_view key);
// A text that is one plain file name; given back unchanged.
Read<std::string> required_id(const core::json::Object& args, std::string_view key);
// A whole number from 0 to 2^64-1 written without fraction or exponent.
Read<std::uint64_t> required_u64(const core::json::Object& args, std::string_view key);
// Any value but null.
Read<const core::json::Value*> required_value(const core::json::Object& args, std::string_view key);
std::string str_or(const core::json::Object& args, std::string_view key, std::string_view fallback);
std::optional<std::string> optional_str(const core::json::Object& args, std::string_view key);
std::optional<std::uint64_t> optional_u64(const core::json::Object& args, std::string_view key);
bool bool_or(const core::json::Object& args, std::string_view key, bool fallback);

// A text an element is looked up by (a query, a label): as long as a selector may be.
inline constexpr std::size_t kMaxQueryChars = 1000;

// Said of a text to type that is too long: what would work instead.
inline constexpr std::string_view kWholeTextAdvice =
    ": 'type' replaces what the field holds, so a text split over several calls leaves only its last piece. Give "
    "a text of at most 10000 characters, in one call.";

// Every text member of the arguments within its bound, before any tool reads it: an answer may
// repeat a text many times over (a query goes into each candidate selector), and a reply that
// grows past what a client reads ends its session. The bound is the `maxLength` the tool's schema
// gives the member, else kMaxTextArgumentChars (kMaxQueryChars for `query`); past it: "<key> is
// longer than N characters". Arguments that are not an object pass, for their tool to refuse.
Read<void> check_text_arguments(const core::json::Value& arguments, std::string_view tool = {});

// What one call may ask to be built, before anything is decoded: the nodes and edges of a
// workflow (as a stored workflow may hold), the steps of a plan (one node each, beside its start)
// and the actions of a macro sequence (as many as one run may play). Past a bound the refusal
// names it.
Read<void> check_work_bounds(const core::json::Value& arguments);

// The items those bounds count in the arguments (steps, nodes and edges, actions): a reply grows
// with them, a workflow node for each step or action, whatever the size of the items asked.
std::size_t work_items(const core::json::Value& arguments);

// The data directory's store, opened the way a second process may open it: the schema is
// brought up to date, while the start-up upkeep (orphan sweep, sealing) stays the desktop's.
// Opened once per process and data directory and then shared by every call, so that a burst of
// calls holds one connection pool, not one each; an opening that fails is tried again by the
// next call. Blocking.
Read<storage::Database> open_db(const std::filesystem::path& data_dir);

}  // namespace brindlecrest::mcp::tools
