#include "storage/database.hpp"
#include "storage/log.hpp"
#include "storage/sql_util.hpp"

namespace brindlecrest::storage {

namespace {

constexpr std::string_view kGetSetting = "SELECT value_json FROM app_settings WHERE key = ?1";
constexpr std::string_view kPutSetting =
    "INSERT INTO app_settings (key, value_json, updated_at) VALUES (?1, ?2, ?3) "
    "ON CONFLICT(key) DO UPDATE SET value_json = excluded.value_json, updated_at = excluded.updated_at";
constexpr std::string_view kGetGlobal = "SELECT value_json FROM app_settings WHERE key = 'global'";
constexpr std::string_view kPutGlobal =
    "INSERT INTO app_settings (key, value_json, updated_at) VALUES ('global', ?1, ?2) "
    "ON CONFLICT(key) DO UPDATE SET value_json = excluded.value_json, updated_at = excluded.updated_at";
constexpr std::string_view kGetWorkflow = "SELECT json_content FROM workflows WHERE id = ?1";
constexpr std::string_view kUpsertWorkflow =
    "INSERT INTO workflows (id, name, description, json_content, created_at, updated_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT(id) DO UPDATE SET name = excluded.name, "
    "description = excluded.description, json_content = excluded.json_content, updated_at = excluded.updated_at";
constexpr std::string_view kListWorkflows = "SELECT id, json_content FROM workflows ORDER BY updated_at DESC";
constexpr std::string_view kDeleteWorkflow = "DELETE FROM workflows WHERE id = ?1";

}  // namespace

Result<std::optional<std::string>> Database::get_app_setting(std::string_view key) const {
  auto conn = TRY(connection());
  auto* stmt = TRY(lift(conn->cached(kGetSetting)));
  return lift(query_optional(*stmt, one_text, key));
}

Result<void> Database::put_app_setting(std::string_view key, std::string_view value_json) const {
  auto conn = TRY(connection());
  auto* stmt = TRY(lift(conn->cached(kPutSetting)));
  TRY(lift(execute_with(*stmt, key, value_json, unix_now())));
  return core::Ok;
}

Result<proto::AppSettings> Database::load_app_settings() const {
  auto conn = TRY(connection());
  auto* stmt = TRY(lift(conn->cached(kGetGlobal)));
  auto text = TRY(lift(query_optional(*stmt, one_text)));
  if (!text) return proto::AppSettings{};
  return proto::AppSettings::from_stored_text(*text);
}

Result<void> Database::save_app_settings(const proto::AppSettings& settings) const {
  std::string text = settings.serialize();
  auto conn = TRY(connection());
  auto* stmt = TRY(lift(conn->cached(kPutGlobal)));
  TRY(lift(execute_with(*stmt, text, unix_now())));
  return core::Ok;
}

Result<StoredWorkflow> Database::get_workflow_json(std::string_view id, const WorkflowCodec& codec) const {
  auto conn = TRY(connection());
  auto* stmt = TRY(lift(conn->cached(kGetWorkflow)));
  auto text = TRY(lift(query_optional(*stmt, one_text, id)));
  if (!text) return core::Err(StorageError::make(StorageError::Kind::WorkflowNotFound, std::string(id)));
  auto fields = codec.read(*text);
  if (!fields) return core::Err(StorageError::serialization(fields.error()));
  return StoredWorkflow{std::move(fields).value(), std::move(*text)};
}

Result<void> Database::save_workflow(std::string_view document, const WorkflowCodec& codec) const {
  auto conn = TRY(connection());
  auto fields = codec.read(document);
  if (!fields) return core::Err(StorageError::serialization(fields.error()));
  std::string time = format_timestamp(now());
  if (fields->created_at.empty()) fields->created_at = time;
  if (fields->updated_at.empty()) fields->updated_at = time;
  // The checksum is always recomputed: one carried over from before an edit would no longer
  // describe the content.
  auto stamped = codec.stamp(document, fields->created_at, fields->updated_at);
  if (!stamped) return core::Err(StorageError::serialization(stamped.error()));
  auto* stmt = TRY(lift(conn->cached(kUpsertWorkflow)));
  TRY(lift(execute_with(*stmt, fields->id, fields->name, fields->description, *stamped, fields->created_at,
                        fields->updated_at)));
  return core::Ok;
}

Result<std::vector<StoredWorkflow>> Database::list_workflows(const WorkflowCodec& codec) const {
  auto conn = TRY(connection());
  auto* stmt = TRY(lift(conn->cached(kListWorkflows)));
  std::vector<StoredWorkflow> out;
  for (;;) {
    if (!TRY(lift(stmt->step()))) break;
    auto id = lift(stmt->column_text(0));
    auto text = lift(stmt->column_text(1));
    if (!id || !text) {
      stmt->reset();
      return core::Err(!id ? id.error() : text.error());
    }
    auto fields = codec.read(*text);
    if (!fields) {
      // One bad row must not hide every other workflow.
      core::log::warn(kDbTarget, "Skipping stored workflow that cannot be read",
                {{"workflow_id", *id}, {"error", fields.error()}});
      continue;
    }
    out.push_back(StoredWorkflow{std::move(fields).value(), std::move(text).value()});
  }
  stmt->reset();
  return out;
}

Result<void> Database::delete_workflow(std::string_view id) const {
  auto conn = TRY(connection());
  auto* stmt = TRY(lift(conn->cached(kDeleteWorkflow)));
  TRY(lift(execute_with(*stmt, id)));
  return core::Ok;
}

}  // namespace brindlecrest::storage
