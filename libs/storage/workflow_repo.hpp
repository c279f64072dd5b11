#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "storage/database.hpp"
#include "storage/workflow_store.hpp"

namespace brindlecrest::storage {

// The `workflows` table: workflow documents with the columns read from them.
class WorkflowRepository {
 public:
  explicit WorkflowRepository(Database db, const WorkflowCodec& codec = definition_codec())
      : db_(std::move(db)), codec_(&codec) {}

  // WorkflowNotFound, or Serialization when the stored document does not read.
  Result<StoredWorkflow> get_workflow_json(std::string_view id) const;
  // Empty times are filled with now; the checksum is always recomputed from the content. The
  // origin replaces the stored one. With `edited_from` (the `updated_at` the saver read) a stored
  // row of another `updated_at` is kept and the save fails with WorkflowChanged; such a save
  // always moves `updated_at` past the stored one, so that each version it writes is new; with
  // no row of that id (deleted since it was read) it fails with WorkflowNotFound.
  Result<void> save_workflow(std::string_view document, std::string_view origin = "user",
                             std::optional<std::string_view> edited_from = std::nullopt) const;
  // The same for an id not stored yet: false, with nothing changed, when the id is stored.
  Result<bool> insert_workflow(std::string_view document, std::string_view origin = "user") const;
  // Most recently updated first; a row that does not read is skipped with a warning naming it.
  Result<std::vector<StoredWorkflow>> list_workflows() const;
  Result<void> delete_workflow(std::string_view id) const;

 private:
  Result<std::int64_t> write(std::string_view sql, std::string_view document, std::string_view origin,
                             std::optional<std::string_view> edited_from = std::nullopt) const;

  Database db_;
  const WorkflowCodec* codec_;
};

}  // namespace brindlecrest::storage
