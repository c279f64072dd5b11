#include "desktop/errors/store_service_error.hpp"

#include <utility>

#include "desktop/errors/texts.hpp"

namespace brindlecrest::desktop::errors {

StoreServiceError StoreServiceError::invalid(std::string text, std::string field) {
  return {Kind::InvalidInput, std::move(text), std::move(field), std::nullopt};
}

StoreServiceError StoreServiceError::conflict(std::string text, std::string field) {
  return {Kind::Conflict, std::move(text), std::move(field), std::nullopt};
}

StoreServiceError StoreServiceError::internal(std::string text) {
  return {Kind::Internal, std::move(text), {}, std::nullopt};
}

StoreServiceError StoreServiceError::of(storage::StorageError e, std::string context) {
  return {Kind::Storage, std::move(context), {}, std::move(e)};
}

StoreServiceError StoreServiceError::of(const app::FieldError& e) { return invalid(e.display(), e.key); }

StoreServiceError StoreServiceError::of(const dto::GateRefusal& refusal, std::string context) {
  return conflict(context.empty() ? refusal.display() : context + ": " + refusal.display());
}

StoreServiceError StoreServiceError::of(const IdArgumentError& e) { return invalid(e.display()); }

StoreServiceError StoreServiceError::of(const core::async::JoinError& e) {
  return internal(std::string(kTaskJoinError) + e.display());
}

std::string StoreServiceError::display() const {
  if (!storage) return text;
  return text.empty() ? storage->display() : text + ": " + storage->display();
}

}  // namespace brindlecrest::desktop::errors
