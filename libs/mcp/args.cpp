#include "mcp/args.hpp"

#include <map>
#include <mutex>

#include "app/database_open.hpp"
#include "core/utf8.hpp"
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

Read<void> check_text_arguments(const json::Value& arguments) {
  const auto* members = arguments.if_object();
  if (!members) return core::Ok;
  for (const auto& [key, value] : *members) {
    if (!value.is_string()) continue;
    const std::size_t limit = key == "query" ? kMaxQueryChars : kMaxTextArgumentChars;
    // Bytes first: no text of more bytes than characters allowed needs counting.
    if (value.string().size() > limit && core::utf8_char_count(value.string()) > limit)
      return fail(key + " is longer than " + std::to_string(limit) + " characters" +
                  (key == "text" ? std::string(kWholeTextAdvice) : std::string()));
  }
  return core::Ok;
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
