#include "browser/recorder/raw_event.hpp"

#include "core/json/record.hpp"
#include "proto/record_tables_macro.hpp"

namespace brindlecrest::core::json {

template <>
struct Record<browser::recorder::RawEventTarget> {
  using R = browser::recorder::RawEventTarget;
  static constexpr std::string_view name = "RawEventTarget";
  static constexpr auto fields = std::tuple{
      field("tagName", &R::tag_name).defaulted().array_default(),
      field("id", &R::id).defaulted().array_default(),
      field("name", &R::name).defaulted().array_default(),
      field("className", &R::class_name).defaulted().array_default(),
      field("innerText", &R::inner_text).defaulted().array_default(),
      field("placeholder", &R::placeholder).defaulted().array_default(),
      field("type", &R::type).defaulted().array_default(),
      field("ariaLabel", &R::aria_label).defaulted().array_default(),
      field("ariaRole", &R::aria_role).defaulted().array_default(),
      field("boundingBox", &R::bounding_box).optional().array_default(),
      field("attributes", &R::attributes).defaulted().array_default(),
      field("nearbyLabel", &R::nearby_label).optional().array_default(),
      field("isVisible", &R::is_visible).optional().array_default(),
      field("isEnabled", &R::is_enabled).optional().array_default(),
      field("isEditable", &R::is_editable).optional().array_default(),
      field("pageUrl", &R::page_url).optional().array_default(),
  };
};

template <>
struct Record<browser::recorder::RawRecorderEvent> {
  using R = browser::recorder::RawRecorderEvent;
  static constexpr std::string_view name = "RawRecorderEvent";
  static constexpr auto fields = std::tuple{
      field("type", &R::type),
      field("timestamp", &R::timestamp).defaulted().array_default(),
      field("target", &R::target).optional().array_default(),
      field("text", &R::text).optional().array_default(),
      field("key", &R::key).optional().array_default(),
      field("deltaX", &R::delta_x).optional().array_default(),
      field("deltaY", &R::delta_y).optional().array_default(),
      field("url", &R::url).optional().array_default(),
  };
};

}  // namespace brindlecrest::core::json

namespace brindlecrest::browser::recorder {

core::Result<RawRecorderEvent, core::json::JsonError> RawRecorderEvent::from_payload(std::string_view text) {
  auto value = core::json::parse(text);
  if (!value) return core::json::from_text<RawRecorderEvent>(text);
  if (const auto* payload = value->find("payload")) {
    if (payload->is_string()) return core::json::from_text<RawRecorderEvent>(payload->string());
    return core::json::from_text<RawRecorderEvent>(core::json::write_compact(*payload));
  }
  return core::json::from_text<RawRecorderEvent>(text);
}

}  // namespace brindlecrest::browser::recorder
