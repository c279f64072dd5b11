#include "mcp/macro_tools.hpp"

#include <fstream>
#include <sstream>
#include <system_error>

#include "app/macro_library.hpp"
#include "browser/macro/macro_quality.hpp"
#include "browser/macro/macro_to_workflow.hpp"
#include "core/utf8.hpp"
#include "mcp/args.hpp"
#include "platform/app_paths.hpp"
#include "platform/path_component.hpp"
#include "proto/codec/macro_json.hpp"
#include "proto/codec/target_json.hpp"
#include "proto/codec/workflow_json.hpp"
#include "storage/secrets.hpp"

namespace brindlecrest::mcp::tools {

namespace json = core::json;

namespace {

core::Result<proto::MacroSequence, ToolFailure> read_sequence(const json::Value& value) {
  auto seq = proto::codec::macro_sequence_from_value(value);
  if (!seq) return fail("Failed to parse MacroSequence: " + seq.error().display());
  return std::move(*seq);
}

core::Result<proto::MacroSequence, ToolFailure> sequence_arg(const json::Object& args) {
  auto v = required_value(args, "sequence");
  if (!v) return core::Err(v.error());
  return read_sequence(**v);
}

// A sequence as an assistant may see it: masked typed text taken out.
json::Value sequence_value(proto::MacroSequence seq) {
  return proto::codec::macro_sequence_to_value(app::without_secrets(std::move(seq)));
}

}  // namespace

ToolOutcome macro_audit(const json::Object& args) {
  auto seq = sequence_arg(args);
  if (!seq) return core::Err(seq.error());
  return answer(json::Value::object(
      {{"health_report", proto::codec::macro_health_report_to_value(browser::macro::audit_sequence(*seq))}}));
}

ToolOutcome macro_normalize(const json::Object& args) {
  auto seq = sequence_arg(args);
  if (!seq) return core::Err(seq.error());
  const auto before = seq->actions.size();
  auto normalized = browser::macro::normalize_sequence(*seq);
  const auto after = normalized.actions.size();
  return answer(json::Value::object({{"original_action_count", static_cast<std::uint64_t>(before)},
                                     {"normalized_action_count", static_cast<std::uint64_t>(after)},
                                     {"sequence", sequence_value(std::move(normalized))}}));
}

ToolOutcome macro_to_workflow(const json::Object& args) {
  auto seq = sequence_arg(args);
  if (!seq) return core::Err(seq.error());
  auto wf = browser::macro::convert_macro_to_workflow(*seq);
  if (!wf) return fail(wf.error().display());
  if (auto name = optional_str(args, "name")) wf->name = *name;
  wf->update_checksum();
  return answer(json::Value::object(
      {{"workflow", proto::codec::workflow_to_value(*wf)}, {"content_hash", wf->checksum}}));
}

ToolOutcome macro_save(const json::Object& args, const std::filesystem::path& data_dir) {
  auto v = required_value(args, "sequence");
  if (!v) v = required_value(args, "macro");
  if (!v) return core::Err(v.error());
  auto seq = read_sequence(**v);
  if (!seq) return core::Err(seq.error());
  // An id that is not a plain name is refused rather than quietly changed into another one.
  const auto& id = seq->id;
  if (id.find_first_not_of(" \t\r\n") != std::string::npos) {
    if (!platform::validate_path_component(id, "sequence_id"))
      return fail("Invalid sequence ID: path traversal detected in '" + id + "'");
  }
  const auto actions = seq->actions.size();
  // The desktop's macro library writes the file (atomically, sealing masked text).
  app::MacroLibrary library(platform::AppPaths(data_dir).macros_dir(), storage::secrets::installed_codec());
  library.load();
  auto saved = library.save(std::move(*seq), app::MacroAuthor::ToolServer);
  if (!saved) return fail(saved.error().display());
  return answer(json::Value::object(
      {{"status", "saved"}, {"macro_id", *saved}, {"action_count", static_cast<std::uint64_t>(actions)}}));
}

json::Value macro_document(const std::filesystem::path& data_dir, const std::string& id) {
  const auto path = platform::AppPaths(data_dir).macros_dir() / (id + ".json");
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec))
    return json::Value::object(
        {{"macro_id", id}, {"status", "available"}, {"description", "Macro sequence " + id}});
  std::ifstream in(path, std::ios::binary);
  std::stringstream buf;
  buf << in.rdbuf();
  const std::string text = buf.str();
  if (!in && !in.eof())
    return json::Value::object(
        {{"macro_id", id}, {"status", "error"}, {"error", "Failed to read macro file: could not read the file"}});
  if (!core::is_valid_utf8(text))
    return json::Value::object({{"macro_id", id},
                                {"status", "error"},
                                {"error", "Failed to read macro file: stream did not contain valid UTF-8"}});
  auto seq = proto::codec::macro_sequence_from_json(text);
  if (!seq)
    return json::Value::object(
        {{"macro_id", id}, {"status", "corrupted"}, {"error", "Failed to parse macro file: " + seq.error().display()}});
  auto report = browser::macro::audit_sequence(*seq);
  return json::Value::object({{"macro_id", id},
                              {"status", "loaded"},
                              {"sequence", sequence_value(std::move(*seq))},
                              {"health_report", proto::codec::macro_health_report_to_value(report)}});
}

}  // namespace brindlecrest::mcp::tools
