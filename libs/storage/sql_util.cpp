#include "storage/sql_util.hpp"

#include "storage/stored_json.hpp"

namespace brindlecrest::storage {

std::string json_id_array(const std::vector<std::string>& ids, std::size_t begin, std::size_t end) {
  std::string out = "[";
  for (std::size_t i = begin; i < end && i < ids.size(); ++i) {
    if (i != begin) out += ',';
    json::write_string(out, ids[i]);
  }
  out += ']';
  return out;
}

}  // namespace brindlecrest::storage
