#include "proto/settings.hpp"

#include "proto/record_tables.hpp"

namespace brindlecrest::proto {

namespace json = core::json;

std::string AppSettings::serialize() const { return json::write_text(*this); }

core::Result<AppSettings, json::JsonError> AppSettings::from_json_text(std::string_view text) {
  return json::from_text<AppSettings>(text);
}

core::Result<AppSettings, json::JsonError> AppSettings::from_json_value(const json::Value& value) {
  return json::from_value<AppSettings>(value);
}

AppSettings AppSettings::from_stored_text(std::string_view text) {
  auto read = from_json_text(text);
  return read ? std::move(read).value() : AppSettings{};
}

std::string CasGcReport::serialize() const { return json::write_text(*this); }

}  // namespace brindlecrest::proto
