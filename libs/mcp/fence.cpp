#include "mcp/fence.hpp"

#include <algorithm>

#include "app/agent/diagnosis.hpp"
#include "app/agent/untrusted.hpp"
#include "core/utf8.hpp"
#include "mcp/protocol.hpp"

namespace brindlecrest::mcp {

namespace json = core::json;

std::string fence(std::string_view source, std::string_view content) {
  namespace session = app::agent::session;
  const std::string nonce = app::agent::diagnose::short_id();
  return session::untrusted_notice(nonce) + "\n\n" +
         session::wrap_untrusted(nonce, source, session::defuse_untrusted(content, kMaxFencedChars));
}

FittedList fit_list(std::vector<json::Value> items, std::size_t max_chars) {
  FittedList out{json::Value::empty_array(), 0};
  // The document's own brackets, key and the members beside the list.
  std::size_t used = 64;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const std::string text = json::write_pretty(items[i]);
    // As written inside the document: two levels deeper, so four more blanks on each line,
    // then a comma and a line break.
    const std::size_t lines = 1 + static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    const std::size_t chars = core::utf8_char_count(text) + 4 * lines + 2;
    if (used + chars > max_chars) {
      out.omitted = items.size() - i;
      break;
    }
    used += chars;
    out.items.push_back(std::move(items[i]));
  }
  return out;
}

json::Value list_document(std::string_view key, FittedList list) {
  json::Value doc = json::Value::object({{key, std::move(list.items)}});
  if (list.omitted != 0) doc.set("omitted", static_cast<std::uint64_t>(list.omitted));
  return doc;
}

}  // namespace brindlecrest::mcp
