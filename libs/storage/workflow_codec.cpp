#include "storage/workflow_store.hpp"

#include <utility>

#include "proto/codec/workflow_text.hpp"

namespace brindlecrest::storage {

namespace {

// The workflow text of the automation model: the stored document is a whole definition.
class DefinitionCodec final : public WorkflowCodec {
 public:
  core::Result<WorkflowFields, core::json::JsonError> read(std::string_view document) const override {
    auto w = TRY(proto::codec::workflow_from_json(document));
    return WorkflowFields{std::string(w.id.view()), std::move(w.name),       std::move(w.description),
                          std::move(w.created_at),  std::move(w.updated_at), std::move(w.checksum)};
  }

  core::Result<std::string, core::json::JsonError> stamp(std::string_view document, std::string_view created_at,
                                                         std::string_view updated_at) const override {
    auto w = TRY(proto::codec::workflow_from_json(document));
    w.created_at = created_at;
    w.updated_at = updated_at;
    w.update_checksum();
    return proto::codec::serialize_workflow(w);
  }
};

}  // namespace

const WorkflowCodec& definition_codec() {
  static const DefinitionCodec codec;
  return codec;
}

}  // namespace brindlecrest::storage
