#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/profile_fields.hpp"
#include "core/async/join_error.hpp"
#include "desktop/dto/safety_records.hpp"
#include "desktop/errors/id_argument_error.hpp"
#include "storage/error.hpp"

namespace brindlecrest::desktop::errors {

// A refusal or failure of the services over stored profiles and saved proxies: a request refused
// as given (and the request field it concerns, when it names one), a clash, a failure of their
// own, or the store's error kept whole with the operation named before it.
struct StoreServiceError {
  enum class Kind : std::uint8_t { InvalidInput, Conflict, Internal, Storage };
  Kind kind = Kind::Internal;
  // The sentence; for a store error, the operation named before its text (none: the store's
  // text alone).
  std::string text;
  // The request's field a refusal concerns, by its own key ("name", "proxy", ...); empty for none.
  std::string field;
  std::optional<storage::StorageError> storage;

  static StoreServiceError invalid(std::string text, std::string field = {});
  static StoreServiceError conflict(std::string text, std::string field = {});
  static StoreServiceError internal(std::string text);
  static StoreServiceError of(storage::StorageError e, std::string context = {});
  // A field refused: its message, naming the field when the refusal does.
  static StoreServiceError of(const app::FieldError& e);
  // The gate's refusal, with the operation named before its sentence when given.
  static StoreServiceError of(const dto::GateRefusal& refusal, std::string context = {});
  static StoreServiceError of(const IdArgumentError& e);
  // "Task join error: " and the job's failure.
  static StoreServiceError of(const core::async::JoinError& e);

  // The sentence; for a store error the context, ": " and the store's text.
  std::string display() const;
};

}  // namespace brindlecrest::desktop::errors
