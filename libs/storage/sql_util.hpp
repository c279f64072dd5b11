#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "storage/error.hpp"
#include "storage/sqlite.hpp"

namespace brindlecrest::storage {

// Maps an SQLite result into the store's error: TRY(lift(stmt.step())).
template <class T>
Result<T> lift(SqlResult<T>&& r) {
  if (!r) return core::Err(StorageError::database(r.error()));
  if constexpr (std::is_void_v<T>) {
    return core::Ok;
  } else {
    return std::move(r).value();
  }
}

// A JSON array of the ids as JSON strings, for `json_each(?1)`.
std::string json_id_array(const std::vector<std::string>& ids, std::size_t begin, std::size_t end);

// The largest set of ids bound to one statement.
inline constexpr std::size_t kIdBatch = 500;

}  // namespace brindlecrest::storage
