#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace brindlecrest::storage {

// A JSON array of the ids as JSON strings, for `json_each(?1)`.
std::string json_id_array(const std::vector<std::string>& ids, std::size_t begin, std::size_t end);

// The largest set of ids bound to one statement.
inline constexpr std::size_t kIdBatch = 500;

}  // namespace brindlecrest::storage
