// Feeds arbitrary bytes to the readers of the profile requests, as a command argument and as
// a payload. Any outcome but a crash; what reads must write back to text that reads to the
// same record, and a value (which forgets repeated keys) accepts whatever the argument reader
// accepts.
#include "core/json/record.hpp"
#include "core/json/value.hpp"
#include "desktop/dto/profile_requests.hpp"
#include "desktop/dto/wire.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace json = brindlecrest::core::json;
namespace dto = brindlecrest::desktop::dto;

namespace {

template <class T>
void check(const json::Content& content, const json::Value* value) {
  auto read = json::from_read_order<T>(content);
  if (!read) return;
  auto again = dto::read_document<T>(json::write_text(*read));
  if (!again || !(*again == *read)) std::abort();
  if (value) {
    auto from_value = json::from_value<T>(*value);
    if (!from_value || !(*from_value == *read)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto content = json::parse_content(text, {.max_depth = dto::kMaxDocumentDepth});
  if (content) {
    auto value = json::parse(text, {.max_depth = dto::kMaxDocumentDepth});
    const json::Value* v = value ? &*value : nullptr;
    check<dto::CreateProfileDto>(*content, v);
    check<dto::UpdateProfileDto>(*content, v);
    check<dto::ImportProfileDto>(*content, v);
    check<dto::ProfileQuery>(*content, v);
    check<dto::BatchCloneRequestDto>(*content, v);
    check<dto::ProxyConfigDto>(*content, v);
    check<dto::SaveProxyInput>(*content, v);
  }
  // The same bytes as a whole payload: each argument of the profile commands.
  auto args = dto::InvokeArgs::parse("update_profile", text);
  if (args) {
    (void)args->required<dto::UpdateProfileDto>("req").has_value();
    (void)args->optional<dto::ProfileQuery>("query").has_value();
    (void)args->required<std::vector<dto::ImportProfileDto>>("rows").has_value();
  }
  return 0;
}
