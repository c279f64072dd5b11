#include "storage/workflow_repo.hpp"

#include <fmt/format.h>

#include "storage/log.hpp"

namespace brindlecrest::storage {

namespace {

constexpr std::string_view kGetWorkflow = "SELECT json_content, origin FROM workflows WHERE id = ?1";
constexpr std::string_view kUpsertWorkflow =
    "INSERT INTO workflows (id, name, description, json_content, created_at, updated_at, origin) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT(id) DO UPDATE SET name = excluded.name, "
    "description = excluded.description, json_content = excluded.json_content, updated_at = excluded.updated_at, "
    "origin = excluded.origin";
constexpr std::string_view kInsertWorkflow =
    "INSERT INTO workflows (id, name, description, json_content, created_at, updated_at, origin) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT(id) DO NOTHING";
constexpr std::string_view kListWorkflows = "SELECT id, json_content, origin FROM workflows ORDER BY updated_at DESC";
constexpr std::string_view kStoredVersion = "SELECT updated_at FROM workflows WHERE id = ?1";
constexpr std::string_view kDeleteWorkflow = "DELETE FROM workflows WHERE id = ?1";

// The id of a listed row for a warning: its text, or an SQL blob literal when it is not text.
std::string row_name(const Statement& stmt) {
  if (auto id = stmt.column_text(0)) return std::move(id).value();
  auto bytes = stmt.column_blob(0).value_or("");
  std::string out = "x'";
  for (unsigned char c : bytes) out += fmt::format("{:02X}", c);
  return out + "'";
}

void skip(const std::string& id, const std::string& error) {
  core::log::warn(kDbTarget, "Skipping stored workflow that cannot be read", {{"workflow_id", id}, {"error", error}});
}

}  // namespace

Result<StoredWorkflow> WorkflowRepository::get_workflow_json(std::string_view id) const {
  auto conn = TRY(db_.connection());
  auto* stmt = TRY(conn->cached(kGetWorkflow));
  auto row = TRY(query_optional(
      *stmt,
      [](const Statement& s) -> SqlResult<std::pair<std::string, std::string>> {
        auto text = s.column_text(0);
        if (!text) return core::Err(text.error());
        auto origin = s.column_text(1);
        if (!origin) return core::Err(origin.error());
        return std::pair{std::move(text).value(), std::move(origin).value()};
      },
      id));
  if (!row) return core::Err(StorageError::make(StorageError::Kind::WorkflowNotFound, std::string(id)));
  auto fields = TRY(codec_->read(row->first));
  return StoredWorkflow{std::move(fields), std::move(row->first), std::move(row->second)};
}

Result<void> WorkflowRepository::save_workflow(std::string_view document, std::string_view origin,
                                               std::optional<std::string_view> edited_from) const {
  TRY(write(kUpsertWorkflow, document, origin, edited_from));
  return core::Ok;
}

Result<bool> WorkflowRepository::insert_workflow(std::string_view document, std::string_view origin) const {
  return TRY(write(kInsertWorkflow, document, origin)) != 0;
}

Result<std::int64_t> WorkflowRepository::write(std::string_view sql, std::string_view document,
                                               std::string_view origin,
                                               std::optional<std::string_view> edited_from) const {
  auto conn = TRY(db_.connection());
  auto fields = TRY(codec_->read(document));
  std::string time = format_timestamp(db_.now());
  if (fields.created_at.empty()) fields.created_at = time;
  if (fields.updated_at.empty()) fields.updated_at = time;
  // The version check and the write are one transaction: two saves from one version cannot
  // both pass the check.
  std::optional<Transaction> tx;
  if (edited_from) {
    tx.emplace(TRY(Transaction::begin(*conn, Transaction::Kind::Immediate)));
    auto* read = TRY(conn->cached(kStoredVersion));
    auto stored = TRY(query_optional(
        *read, [](const Statement& s) { return s.column_text(0); }, fields.id));
    // Saved from a version whose row was deleted since: storing it would bring back what the
    // user deleted, under its old id.
    if (!stored) return core::Err(StorageError::make(StorageError::Kind::WorkflowNotFound, fields.id));
    {
      if (*stored != *edited_from) return core::Err(StorageError::make(StorageError::Kind::WorkflowChanged, fields.id));
      // Two saves within the clock's step would otherwise leave one version text for both.
      const auto before = parse_timestamp(*stored);
      const auto after = parse_timestamp(fields.updated_at);
      if (before && (!after || *after <= *before)) {
        Instant next = *before;
        if (++next.nanos == 1'000'000'000) next = {next.seconds + 1, 0};
        fields.updated_at = format_timestamp(next);
      }
    }
  }
  // The checksum is always recomputed: one carried over from before an edit would no longer
  // describe the content.
  auto stamped = TRY(codec_->stamp(document, fields.created_at, fields.updated_at));
  auto* stmt = TRY(conn->cached(sql));
  const auto changed = TRY(execute_with(*stmt, fields.id, fields.name, fields.description, stamped,
                                        fields.created_at, fields.updated_at, origin));
  if (tx) TRY(tx->commit());
  return changed;
}

Result<std::vector<StoredWorkflow>> WorkflowRepository::list_workflows() const {
  auto conn = TRY(db_.connection());
  auto* stmt = TRY(conn->cached(kListWorkflows));
  std::vector<StoredWorkflow> out;
  for (;;) {
    if (!TRY(stmt->step())) break;
    // One bad row must not hide every other workflow, whether its document does not read or a
    // column holds another storage class than text.
    const std::string id = row_name(*stmt);
    auto text = stmt->column_text(1);
    if (!text) {
      skip(id, text.error().message);
      continue;
    }
    auto fields = codec_->read(*text);
    if (!fields) {
      skip(id, fields.error().display());
      continue;
    }
    out.push_back(
        StoredWorkflow{std::move(fields).value(), std::move(text).value(), stmt->column_text(2).value_or("user")});
  }
  stmt->reset();
  return out;
}

Result<void> WorkflowRepository::delete_workflow(std::string_view id) const {
  auto conn = TRY(db_.connection());
  auto* stmt = TRY(conn->cached(kDeleteWorkflow));
  TRY(execute_with(*stmt, id));
  return core::Ok;
}

}  // namespace brindlecrest::storage
