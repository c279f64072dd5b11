#include "browser/page_snapshot/page_snapshot.hpp"

#include <array>

#include "browser/cdp/cdp_client.hpp"
#include "browser/cdp/page.hpp"
#include "browser/targeting/page_script.hpp"
#include "core/json/record.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"

namespace brindlecrest::core::json {

template <>
struct Record<browser::page_snapshot::SnapshotElement> {
  using R = browser::page_snapshot::SnapshotElement;
  static constexpr std::string_view name = "SnapshotElement";
  static constexpr auto fields = std::tuple{
      field("ref_id", &R::ref_id).defaulted(),      field("tag", &R::tag),
      field("kind", &R::kind).defaulted(),          field("label", &R::label).defaulted(),
      field("name", &R::name).defaulted(),          field("placeholder", &R::placeholder).defaulted(),
      field("href", &R::href).defaulted(),          field("selector", &R::selector),
      field("xpath", &R::xpath).defaulted(),        field("in_viewport", &R::in_viewport).defaulted(),
      field("secret", &R::secret).defaulted(),      field("disabled", &R::disabled).defaulted(),
      field("filled", &R::filled).defaulted(),      field("checked", &R::checked).defaulted(),
  };
};

template <>
struct Record<browser::page_snapshot::PageSnapshot> {
  using R = browser::page_snapshot::PageSnapshot;
  static constexpr std::string_view name = "PageSnapshot";
  static constexpr auto fields = std::tuple{
      field("url", &R::url),
      field("title", &R::title).defaulted(),
      field("elements", &R::elements).defaulted(),
      field("text", &R::text).defaulted(),
      field("truncated", &R::truncated).defaulted(),
  };
};

}  // namespace brindlecrest::core::json

namespace brindlecrest::browser::page_snapshot {

namespace detail {
extern const unsigned char kSnapshotScriptBytes[];
extern const std::size_t kSnapshotScriptSize;
}  // namespace detail

namespace {

namespace asio = boost::asio;
using core::json::Value;

constexpr std::array<std::string_view, 21> kSensitive = {
    "token", "access_token", "id_token", "refresh_token", "auth",  "key",       "api_key",
    "apikey", "secret",      "password", "pass",          "pwd",   "session",   "sessionid",
    "sid",   "sig",          "signature", "code",         "otp",   "state",     "ticket"};

bool sensitive_key(std::string_view key) {
  const std::string k = core::ascii_lower(key);
  for (auto name : kSensitive) {
    if (k == name) return true;
    if (k.size() > name.size() && k.ends_with(name) && k[k.size() - name.size() - 1] == '_') return true;
  }
  return false;
}

void append_quoted(std::string& out, std::string_view text) {
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    const auto cp = core::decode_utf8_at(text, i);
    const std::size_t len = cp ? cp->length : 1;
    const char32_t c = cp ? cp->value : 0xFFFD;
    switch (c) {
      case U'\\': out += "\\\\"; break;
      case U'"': out += "\\\""; break;
      case U'\t': out += "\\t"; break;
      case U'\r': out += "\\r"; break;
      case U'\n': out += "\\n"; break;
      case 0: out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0)) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
          out += buf;
        } else if (cp) {
          out.append(text.substr(i, len));
        } else {
          out += "\xEF\xBF\xBD";
        }
    }
    i += len;
  }
  out += '"';
}

std::uint64_t scalar_count(std::string_view text) {
  std::uint64_t n = 0;
  for (std::size_t i = 0; i < text.size(); ++n) {
    const auto cp = core::decode_utf8_at(text, i);
    i += cp ? cp->length : 1;
  }
  return n;
}

Value world_params(const std::string& frame) {
  return Value::object({{"frameId", Value(frame)}, {"worldName", Value("PageSnapshot")}});
}

Value evaluate_params(std::string script, std::int64_t context) {
  return Value::object({{"expression", Value(std::move(script))},
                        {"contextId", Value(context)},
                        {"returnByValue", Value(true)},
                        {"awaitPromise", Value(false)}});
}

BrowserError failed(std::string message) { return BrowserError::workflow_execution(std::move(message)); }

}  // namespace

SnapshotActionTarget SnapshotElement::to_action_target() const {
  SnapshotActionTarget t;
  t.selector = selector;
  if (!xpath.empty()) t.xpath = xpath;
  const std::string_view trimmed = core::trim_white_space(label);
  if (!trimmed.empty() && scalar_count(trimmed) <= 60 && tag != "input" && tag != "select" && tag != "textarea")
    t.text = std::string(trimmed);
  return t;
}

std::string PageSnapshot::script(std::uint64_t max_elements, std::uint64_t max_text) {
  const std::string_view tmpl =
      targeting::embedded_text(detail::kSnapshotScriptBytes, detail::kSnapshotScriptSize);
  std::string s = core::replace_all(tmpl, "__MAX_ELEMENTS__", std::to_string(std::max<std::uint64_t>(max_elements, 1)));
  return core::replace_all(s, "__MAX_TEXT__", std::to_string(max_text));
}

std::string PageSnapshot::redact_url(std::string_view url) {
  url = url.substr(0, url.find('#'));
  const auto q = url.find('?');
  if (q == std::string_view::npos) return std::string(url);
  std::string out(url.substr(0, q + 1));
  const std::string_view query = url.substr(q + 1);
  std::size_t start = 0;
  for (;;) {
    const auto amp = query.find('&', start);
    const std::string_view piece = query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    const auto eq = piece.find('=');
    const std::string_view key = piece.substr(0, eq);
    const std::string_view value = eq == std::string_view::npos ? std::string_view{} : piece.substr(eq + 1);
    if (sensitive_key(key) || value.size() >= 65) {
      out.append(key).append("=REDACTED");
    } else {
      out.append(piece);
    }
    if (amp == std::string_view::npos) break;
    out += '&';
    start = amp + 1;
  }
  return out;
}

core::Result<PageSnapshot, BrowserError> PageSnapshot::from_script_json(std::string_view text) {
  auto read = core::json::from_text<PageSnapshot>(text);
  if (!read) return core::Err(BrowserError::json(read.error().display()));
  PageSnapshot s = std::move(*read);
  s.url = redact_url(s.url);
  for (std::size_t i = 0; i < s.elements.size(); ++i) s.elements[i].ref_id = "e" + std::to_string(i + 1);
  return s;
}

std::string PageSnapshot::render_text(const PageSnapshot& s) {
  std::string out = "url: " + s.url + "\ntitle: " + s.title + "\n";
  if (s.elements.empty()) {
    out += "elements: none found\n";
  } else {
    out += "elements (ref | kind | label, hints):\n";
    for (const auto& e : s.elements) {
      out += e.ref_id + " | " + e.tag;
      if (!e.kind.empty() && e.kind != e.tag) out += ":" + e.kind;
      out += " | ";
      append_quoted(out, e.label);
      const std::pair<const char*, const std::string*> valued[] = {
          {"name", &e.name}, {"placeholder", &e.placeholder}, {"href", &e.href}};
      for (const auto& [word, value] : valued) {
        if (value->empty()) continue;
        out += std::string(" ") + word + "=";
        append_quoted(out, *value);
      }
      if (e.secret) out += " [secret]";
      if (e.disabled) out += " [disabled]";
      if (e.filled) out += " [filled]";
      if (e.checked) out += " [checked]";
      if (!e.in_viewport) out += " [offscreen]";
      out += "\n";
    }
  }
  if (s.truncated) out += "(the page has more than is listed here; scroll to see further content)\n";
  out += "visible text:\n" + s.text;
  return out;
}

const SnapshotElement* PageSnapshot::element_by_ref(const PageSnapshot& s, std::string_view ref) {
  ref = core::trim_white_space(ref);
  for (const auto& e : s.elements)
    if (e.ref_id == ref) return &e;
  return nullptr;
}

asio::awaitable<core::Result<PageSnapshot, BrowserError>> PageSnapshot::capture(std::shared_ptr<cdp::CdpClient> client,
                                                                               std::uint64_t max_elements,
                                                                               std::uint64_t max_text) {
  std::string source = script(max_elements, max_text);
  auto tree = co_await cdp::send_command(client, "Page.getFrameTree", Value::empty_object());
  if (!tree) co_return core::Err(std::move(tree).error());
  const Value* node = tree->find("frameTree");
  const Value* frame = node ? node->find("frame") : nullptr;
  const Value* id = frame ? frame->find("id") : nullptr;
  if (!id || !id->is_string()) co_return core::Err(failed("The page has no main frame"));
  auto world = co_await cdp::send_command(client, "Page.createIsolatedWorld", world_params(id->string()));
  if (!world) co_return core::Err(std::move(world).error());
  const Value* ctx = world->find("executionContextId");
  if (!ctx || !ctx->is_integer() || !ctx->as_i64())
    co_return core::Err(failed("Could not create an isolated world"));
  auto evaluated = co_await cdp::send_command(client, "Runtime.evaluate", evaluate_params(std::move(source), *ctx->as_i64()));
  if (!evaluated) co_return core::Err(std::move(evaluated).error());
  if (evaluated->find("exceptionDetails"))
    co_return core::Err(failed("Page snapshot script failed: " + cdp::exception_message(*evaluated).value_or("")));
  const Value* result = evaluated->find("result");
  const Value* value = result ? result->find("value") : nullptr;
  if (!value || !value->is_string()) co_return core::Err(failed("Page snapshot script returned no data"));
  co_return from_script_json(value->string());
}

}  // namespace brindlecrest::browser::page_snapshot
