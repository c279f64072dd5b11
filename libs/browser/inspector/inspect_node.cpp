/*
 * Builds the description of one DOM node by asking the browser over the DevTools protocol.
 * inspect_node awaits its commands one at a time: the node itself, its box, the viewport, then a
 * handle to the live object on which a script reads text and interactivity. Only the first answer
 * can end the call with an error; the later ones fall back to defaults, so a partial description
 * still comes out. What was gathered goes through Inspector::build_selectors, and to_json writes
 * the finished element by way of the Record table.
 */
#include "browser/inspector/inspect_node.hpp"

#include <algorithm>

#include "browser/cdp/cdp_client.hpp"
#include "browser/cdp/page.hpp"
#include "browser/inspector/selector_builder.hpp"
#include "browser/targeting/page_script.hpp"
#include "core/json/record.hpp"
#include "proto/record_tables_macro.hpp"

namespace brindlecrest::core::json {

// Ties each member to its JSON key for write_text in to_json; changing a key here changes the
// payload its readers get.
template <>
struct Record<browser::inspector::InspectedElement> {
  using R = browser::inspector::InspectedElement;
  static constexpr std::string_view name = "InspectedElement";
  static constexpr auto fields = std::tuple{
      field("node_id", &R::node_id),
      field("backend_node_id", &R::backend_node_id),
      field("tag_name", &R::tag_name),
      field("tri_selector", &R::tri_selector),
      field("bounding_box", &R::bounding_box),
      field("attributes", &R::attributes),
      field("inner_text", &R::inner_text),
      field("is_interactive", &R::is_interactive),
      field("frame_id", &R::frame_id),
  };
};

}  // namespace brindlecrest::core::json

namespace brindlecrest::browser::inspector {

namespace detail {
// Source text of the function that call_params sends as the declaration to run on the picked
// element.
extern const unsigned char kElementInfoBytes[];
extern const std::size_t kElementInfoSize;
}  // namespace detail

namespace {

namespace asio = boost::asio;
using core::json::Value;

// Takes the pointer from find() as it is: a missing value and one of another type both count as 0.
double number_or_zero(const Value* v) { return v && v->is_number() ? v->as_f64().value_or(0) : 0; }

Value backend(std::int64_t id) { return Value::object({{"backendNodeId", Value(id)}}); }
Value describe_params(std::int64_t id) {
  return Value::object({{"backendNodeId", Value(id)}, {"depth", Value(1)}, {"pierce", Value(true)}});
}
// returnByValue makes the browser send the function's result as plain JSON instead of a remote
// handle, so inspect_node can read its keys directly.
Value call_params(const std::string& object_id) {
  const std::string_view fn = targeting::embedded_text(detail::kElementInfoBytes, detail::kElementInfoSize);
  return Value::object(
      {{"functionDeclaration", Value(std::string(fn))}, {"objectId", Value(object_id)}, {"returnByValue", Value(true)}});
}

// The content quad lists four corners as x, y, x, y and so on, and the smallest of each becomes
// the top left, which also holds for rotated elements: 50,0, 100,50, 50,100, 0,50 gives x 0 and y
// 0.
proto::BoundingBox box_of(const Value* result) {
  const Value* model = result ? result->find("model") : nullptr;
  if (!model) return {};
  proto::BoundingBox b;
  b.width = number_or_zero(model->find("width"));
  b.height = number_or_zero(model->find("height"));
  if (const auto* quad = model->get_array("content")) {
    // Empty rather than 0 at the start, since a minimum that began at 0 would hide positive
    // coordinates.
    std::optional<double> x, y;
    for (std::size_t i = 0; i < quad->size(); ++i) {
      const double v = number_or_zero(&(*quad)[i]);
      auto& slot = i % 2 == 0 ? x : y;
      slot = slot ? std::min(*slot, v) : v;
    }
    b.x = x.value_or(0);
    b.y = y.value_or(0);
  }
  return b;
}

// Width and height fall back separately: a width of 0 with a height of 900 gives 1920 by 900.
std::pair<double, double> viewport_of(const Value* metrics) {
  const Value* vp = metrics ? metrics->find("cssVisualViewport") : nullptr;
  if (!vp && metrics) vp = metrics->find("cssLayoutViewport");
  double w = vp ? number_or_zero(vp->find("clientWidth")) : 0;
  double h = vp ? number_or_zero(vp->find("clientHeight")) : 0;
  return {w > 0 ? w : 1920.0, h > 0 ? h : 1080.0};
}

// Judges by markup alone, for when the node cannot be resolved to run the script. The tags are
// upper case because that is how nodeName reports HTML elements.
bool fallback_interactive(const std::string& tag, const std::map<std::string, std::string>& attrs) {
  if (tag == "A" || tag == "INPUT" || tag == "BUTTON" || tag == "SELECT" || tag == "TEXTAREA") return true;
  if (attrs.contains("onclick")) return true;
  auto role = attrs.find("role");
  return role != attrs.end() && (role->second == "link" || role->second == "button");
}

}  // namespace

std::string to_json(const InspectedElement& element) { return core::json::write_text(element); }

asio::awaitable<core::Result<InspectedElement, BrowserError>> inspect_node(std::shared_ptr<cdp::CdpClient> client,
                                                                          std::int64_t id) {
  auto described = co_await cdp::send_command(client, "DOM.describeNode", describe_params(id));
  if (!described) co_return core::Err(std::move(described).error());
  const Value* node = described->find("node");
  if (!node)
    co_return core::Err(BrowserError::target_not_found("DOM node with backendNodeId " + std::to_string(id) + " not found"));
  InspectedElement e;
  e.backend_node_id = id;
  e.node_id = node->get_i64("nodeId").value_or(0);
  e.tag_name = std::string(node->get_string("nodeName").value_or("DIV"));
  e.frame_id = std::string(node->get_string("frameId").value_or(""));
  if (const auto* attrs = node->get_array("attributes")) {
    // The protocol sends attributes as one flat list of name, value, name, value. The bound i + 1
    // drops a name left without its value: "id", "save", "class" yields only id.
    for (std::size_t i = 0; i + 1 < attrs->size(); i += 2) {
      const auto* k = (*attrs)[i].if_string();
      const auto* v = (*attrs)[i + 1].if_string();
      if (k && v) e.attributes[*k] = *v;
    }
  }
  auto model = co_await cdp::send_command(client, "DOM.getBoxModel", backend(id));
  // A failed box model leaves a default box rather than none, so bounding_box is set on every
  // description returned.
  const proto::BoundingBox box = model ? box_of(&*model) : proto::BoundingBox{};
  auto metrics = co_await cdp::send_command(client, "Page.getLayoutMetrics", Value::empty_object());
  const auto [vw, vh] = metrics ? viewport_of(&*metrics) : std::pair{1920.0, 1080.0};

  std::optional<std::string> label;
  auto resolved = co_await cdp::send_command(client, "DOM.resolveNode", backend(id));
  // Without a live object no script can run, so the placeholder serves as the nearby label and the
  // markup decides interactivity.
  if (!resolved) {
    if (auto it = e.attributes.find("placeholder"); it != e.attributes.end()) label = it->second;
    e.is_interactive = fallback_interactive(e.tag_name, e.attributes);
  } else if (const Value* object = resolved->find("object"); object && object->get_string("objectId")) {
    auto info = co_await cdp::send_command(client, "Runtime.callFunctionOn",
                                           call_params(std::string(*object->get_string("objectId"))));
    // The outer "result" is the protocol's remote object; its "value" holds what the function
    // returned.
    const Value* result = info ? info->find("result") : nullptr;
    const Value* value = result ? result->find("value") : nullptr;
    if (value) {
      e.inner_text = std::string(value->get_string("text").value_or(""));
      if (auto nearby = value->get_string("nearby"); nearby && !nearby->empty()) label = std::string(*nearby);
      e.is_interactive = value->get_bool("isInteractive").value_or(false);
    }
  }
  // Copied because Attributes has a transparent comparator, which lets the builder look keys up by
  // string_view, and is therefore a different map type.
  const Attributes attrs(e.attributes.begin(), e.attributes.end());
  e.tri_selector = Inspector::build_selectors(e.tag_name, attrs, e.inner_text, box, vw, vh, label);
  e.bounding_box = box;
  co_return e;
}

}  // namespace brindlecrest::browser::inspector
