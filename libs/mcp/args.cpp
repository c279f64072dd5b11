#include "mcp/args.hpp"

#include <algorithm>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "app/database_open.hpp"
#include "app/run_service.hpp"
#include "browser/workflow/executor.hpp"
#include "core/utf8.hpp"
#include "mcp/catalogue.hpp"
#include "mcp/protocol.hpp"
#include "platform/app_paths.hpp"
#include "platform/path_component.hpp"

namespace brindlecrest::mcp::tools {

namespace json = core::json;

Read<const json::Object*> args_object(const json::Value& arguments) {
  if (const auto* o = arguments.if_object()) return o;
  return fail("Invalid arguments: expected a JSON object");
}

Read<std::string> required_str(const json::Object& args, std::string_view key) {
  const auto* v = args.find(key);
  if (!v || !v->is_string()) return fail("Missing required parameter: " + std::string(key));
  return v->string();
}

Read<std::string> required_id(const json::Object& args, std::string_view key) {
  auto text = required_str(args, key);
  if (!text) return text;
  if (auto ok = platform::validate_path_component(*text, key); !ok)
    return fail("Artifact sandbox violation: " + ok.error().display());
  return text;
}

Read<std::uint64_t> required_u64(const json::Object& args, std::string_view key) {
  const auto* v = args.find(key);
  if (!v || !v->is_u64()) return fail("Missing or invalid unsigned integer parameter: " + std::string(key));
  return v->u64_value();
}

Read<const json::Value*> required_value(const json::Object& args, std::string_view key) {
  const auto* v = args.find(key);
  if (!v || v->is_null()) return fail("Missing required parameter: " + std::string(key));
  return v;
}

std::string str_or(const json::Object& args, std::string_view key, std::string_view fallback) {
  const auto* v = args.find(key);
  return v && v->is_string() ? v->string() : std::string(fallback);
}

std::optional<std::string> optional_str(const json::Object& args, std::string_view key) {
  const auto* v = args.find(key);
  if (v && v->is_string()) return v->string();
  return std::nullopt;
}

std::optional<std::uint64_t> optional_u64(const json::Object& args, std::string_view key) {
  const auto* v = args.find(key);
  if (v && v->is_u64()) return v->u64_value();
  return std::nullopt;
}

bool bool_or(const json::Object& args, std::string_view key, bool fallback) {
  const auto* v = args.find(key);
  return v && v->is_bool() ? v->bool_value() : fallback;
}

namespace {

using TextBounds = std::map<std::string, std::size_t, std::less<>>;

// The `maxLength` of each text member in each tool's schema, read once from the catalogue (and
// never destroyed: calls may still read it while the process exits).
const TextBounds* schema_bounds(std::string_view tool) {
  static const auto* bounds = [] {
    auto* out = new std::map<std::string, TextBounds, std::less<>>;
    for (const auto& t : list_tools()) {
      TextBounds& tb = (*out)[std::string(t.get_string("name").value_or(""))];
      const auto* props = t["inputSchema"].find("properties");
      if (!props || !props->is_object()) continue;
      for (const auto& [key, schema] : props->object_members())
        if (const auto* max = schema.find("maxLength"); max && max->is_u64()) tb[key] = max->u64_value();
    }
    return out;
  }();
  auto it = bounds->find(tool);
  if (it == bounds->end()) {
    // The dotted aliases name the same tools.
    std::string canonical(tool);
    std::replace(canonical.begin(), canonical.end(), '.', '_');
    it = bounds->find(canonical);
  }
  return it == bounds->end() ? nullptr : &it->second;
}

std::size_t array_size(const json::Value* v) { return v && v->is_array() ? v->array_items().size() : 0; }

}  // namespace

Read<void> check_text_arguments(const json::Value& arguments, std::string_view tool) {
  const auto* members = arguments.if_object();
  if (!members) return core::Ok;
  const TextBounds* bounds = schema_bounds(tool);
  for (const auto& [key, value] : *members) {
    if (!value.is_string()) continue;
    std::size_t limit = key == "query" ? kMaxQueryChars : kMaxTextArgumentChars;
    if (bounds)
      if (auto it = bounds->find(key); it != bounds->end()) limit = it->second;
    // Bytes first: no text of more bytes than characters allowed needs counting.
    if (value.string().size() > limit && core::utf8_char_count(value.string()) > limit)
      return fail(key + " is longer than " + std::to_string(limit) + " characters" +
                  (key == "text" ? std::string(kWholeTextAdvice) : std::string()));
  }
  return core::Ok;
}

Read<void> check_work_bounds(const json::Value& arguments) {
  const auto* args = arguments.if_object();
  if (!args) return core::Ok;
  const auto limits = app::run_compile_limits();
  if (const auto steps = array_size(args->find("steps")); steps + 1 > limits.max_nodes_per_workflow)
    return fail(fmt::format("steps holds {} steps, and a plan may hold at most {}: a workflow has at most {} nodes, "
                            "its start among them",
                            steps, limits.max_nodes_per_workflow - 1, limits.max_nodes_per_workflow));
  if (const auto* workflow = args->find("workflow"); workflow && workflow->is_object()) {
    const auto nodes = array_size(workflow->find("nodes"));
    const auto edges = array_size(workflow->find("edges"));
    if (nodes > limits.max_nodes_per_workflow || edges > limits.max_edges_per_workflow)
      return fail(fmt::format("workflow has {} nodes and {} edges, the limits are {} and {}", nodes, edges,
                              limits.max_nodes_per_workflow, limits.max_edges_per_workflow));
  }
  for (const auto key : {"sequence", "macro"}) {
    const auto* sequence = args->find(key);
    if (!sequence || !sequence->is_object()) continue;
    if (const auto actions = array_size(sequence->find("actions")); actions > browser::workflow::kMaxStepsPerRun)
      return fail(fmt::format("{} holds {} actions, and a macro may hold at most {}, as many as one run plays", key,
                              actions, browser::workflow::kMaxStepsPerRun));
  }
  return core::Ok;
}

std::size_t work_items(const json::Value& arguments) {
  const auto* args = arguments.if_object();
  if (!args) return 0;
  std::size_t n = array_size(args->find("steps"));
  if (const auto* workflow = args->find("workflow"); workflow && workflow->is_object())
    n += array_size(workflow->find("nodes")) + array_size(workflow->find("edges"));
  for (const auto key : {"sequence", "macro"})
    if (const auto* sequence = args->find(key); sequence && sequence->is_object())
      n += array_size(sequence->find("actions"));
  return n;
}

Read<storage::Database> open_db(const std::filesystem::path& data_dir) {
  // Never destroyed: blocking jobs may still hold the lock while the process exits.
  static auto* mu = new std::mutex;
  static auto* opened = new std::map<std::filesystem::path, storage::Database>;
  // Held while opening, so that calls arriving together open the store once between them.
  std::lock_guard lock(*mu);
  if (auto it = opened->find(data_dir); it != opened->end()) return it->second;
  auto db = app::open_database(platform::AppPaths(data_dir));
  if (!db) return fail("DB error: " + db.error().display());
  opened->emplace(data_dir, *db);
  return std::move(*db);
}

}  // namespace brindlecrest::mcp::tools
