#include "browser/targeting/highlight.hpp"

#include "browser/cdp/cdp_client.hpp"
#include "browser/cdp/page.hpp"
#include "browser/targeting/page_script.hpp"

namespace brindlecrest::browser::targeting {

namespace detail {
extern const unsigned char kHighlightBytes[];
extern const std::size_t kHighlightSize;
}  // namespace detail

namespace {

using core::json::Value;

Value color(int r, int g, int b) {
  Value v = Value::empty_object();
  v.set("r", Value(r));
  v.set("g", Value(g));
  v.set("b", Value(b));
  v.set("a", Value(0.66));
  return v;
}

Value highlight_params(std::int64_t node_id) {
  Value config = Value::empty_object();
  config.set("showInfo", Value(true));
  config.set("contentColor", color(111, 168, 220));
  config.set("borderColor", color(255, 229, 153));
  Value v = Value::empty_object();
  v.set("nodeId", Value(node_id));
  v.set("highlightConfig", std::move(config));
  return v;
}

Value query_params(std::int64_t root, const std::string& selector) {
  Value v = Value::empty_object();
  v.set("nodeId", Value(root));
  v.set("selector", Value(selector));
  return v;
}

std::optional<std::int64_t> node_id_of(const Value* v) {
  if (!v) return std::nullopt;
  const Value* id = v->find("nodeId");
  return id ? id->as_i64() : std::nullopt;
}

}  // namespace

std::string highlight_script(const proto::TriSelector& s) {
  static const std::string_view kScript = embedded_text(detail::kHighlightBytes, detail::kHighlightSize);
  const proto::SemanticAnchor none;
  const proto::SemanticAnchor& a = s.semantic_anchor ? *s.semantic_anchor : none;
  const std::string primary = js_string_literal(s.primary_selector);
  const std::string xpath = js_string_literal(s.fallback_xpath);
  const std::string tag = js_string_literal(a.tag_name);
  const std::string text = js_string_literal(a.text_content);
  const std::string aria = js_string_literal(a.aria_label);
  return fill_script(kScript,
                     {{"__PRIMARY__", primary},
                      {"__XPATH__", xpath},
                      {"__TAG__", tag},
                      {"__TEXT__", text},
                      {"__ARIA__", aria},
                      {"__LOOKUP__", lookup_fragment()}});
}

boost::asio::awaitable<core::Result<bool, BrowserError>> highlight_selector(std::shared_ptr<cdp::CdpClient> client,
                                                                            const proto::TriSelector& selector) {
  std::string script = highlight_script(selector);
  auto found = co_await cdp::evaluate(client, std::move(script));
  if (!found) co_return core::Err(std::move(found).error());
  if (found->as_bool() != true) co_return false;
  auto enabled = co_await cdp::send_command(client, "Overlay.enable", Value::empty_object());
  (void)enabled;
  if (selector.primary_selector.empty()) co_return true;
  auto document = co_await cdp::send_command(client, "DOM.getDocument", Value::empty_object());
  if (!document) co_return true;
  const auto root = node_id_of(document->find("root"));
  if (!root) co_return true;
  auto node = co_await cdp::send_command(client, "DOM.querySelector", query_params(*root, selector.primary_selector));
  if (!node) co_return true;
  const auto id = node_id_of(&*node);
  if (!id || *id <= 0) co_return true;
  auto drawn = co_await cdp::send_command(client, "Overlay.highlightNode", highlight_params(*id));
  (void)drawn;
  co_return true;
}

boost::asio::awaitable<core::Result<void, BrowserError>> hide_highlight(std::shared_ptr<cdp::CdpClient> client) {
  auto hidden = co_await cdp::send_command(client, "Overlay.hideHighlight", Value::empty_object());
  if (!hidden) co_return core::Err(std::move(hidden).error());
  co_return core::Ok;
}

}  // namespace brindlecrest::browser::targeting
