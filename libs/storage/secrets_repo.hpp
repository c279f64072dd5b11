#pragma once

#include <cstdint>
#include <utility>

#include "storage/database.hpp"

namespace brindlecrest::storage {

// Secrets that older builds stored in plain text.
class SecretRepository {
 public:
  explicit SecretRepository(Database db) : db_(std::move(db)) {}

  // Seals plain-text proxy passwords left by older builds, all or none; answers (profiles
  // sealed, rows updated). Does nothing without an installed codec.
  Result<std::pair<std::uint32_t, std::uint64_t>> seal_legacy_proxy_passwords() const;

 private:
  Database db_;
};

}  // namespace brindlecrest::storage
