/*
 * Plain structs in the toy namespace hold the data, and specialisations of Record and Enum in the
 * library's namespace describe how that data maps to JSON. A Record lists its fields as a
 * constexpr tuple of member pointers with modifiers, while an Enum gives either spellings for a
 * C++ enum or a layout and a variant list for a std::variant. The descriptions nest: Node leads to
 * NodeKind, WaitKind, Edge and StepInput. Each specialisation has to be declared before the first
 * use that would instantiate it, so payload records come before the enums that take their fields.
 */
#pragma once

// A small record set that exercises every field kind, presence rule and enumeration layout.

#include "core/json/record.hpp"

#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace toy {

namespace json = brindlecrest::core::json;

struct Edge {
  std::string id;
  std::string source;
  std::string target;
  std::optional<std::string> condition;
  // The defaulted comparison covers the members in declaration order, so a new member joins it
  // without further work but must itself be comparable.
  friend bool operator==(const Edge&, const Edge&) = default;
};

struct Point {
  // Equality is exact on floats: a NaN coordinate makes a point unequal to its own copy, while 0.0
  // and -0.0 compare equal.
  float u = 0;
  float v = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

// Every field defaulted, so one key at a time can be tried.
struct Kinds {
  std::uint32_t small = 0;
  std::uint64_t big = 0;
  std::int32_t offset = 0;
  double ratio = 0;
  float scale = 0;
  bool on = false;
  std::vector<std::string> tags;
  // The transparent comparator lets a lookup take a string_view without building a std::string.
  std::map<std::string, std::uint64_t, std::less<>> caps;
  std::uint16_t port = 0;
  // Two empty states are possible here, no value at all and a Value that holds null, and they
  // compare unequal.
  std::optional<json::Value> extra;
  json::Value any;
  friend bool operator==(const Kinds&, const Kinds&) = default;
};

struct Strict {
  std::uint32_t a = 0;
  std::uint32_t b = 0;
  friend bool operator==(const Strict&, const Strict&) = default;
};

enum class Button { Left, Middle, Right };

// Carries no data, so two of them are equal in every case. Inside a variant, equality then rests
// on which alternative is held.
struct Immediate {
  friend bool operator==(const Immediate&, const Immediate&) = default;
};
struct Duration {
  std::uint64_t duration_ms = 0;
  friend bool operator==(const Duration&, const Duration&) = default;
};
// Has no Record of its own, because WaitKind's newtype entry points straight at text.
struct Label {
  std::string text;
  friend bool operator==(const Label&, const Label&) = default;
};
using WaitKind = std::variant<Immediate, Duration, Label>;

struct Start {
  friend bool operator==(const Start&, const Start&) = default;
};
struct Wait {
  // A default-built variant holds its first alternative, so a fresh Wait means Immediate.
  // Reordering WaitKind would change that default.
  WaitKind kind;
  friend bool operator==(const Wait&, const Wait&) = default;
};
struct Call {
  std::string workflow_id;
  std::optional<std::uint32_t> depth;
  friend bool operator==(const Call&, const Call&) = default;
};
using NodeKind = std::variant<Start, Wait, Call>;

using StepInput = std::variant<Edge, Point>;

// WaitKind is reached by two routes, nested inside the Wait alternative of kind and directly
// through wait, so a change to its mapping affects both.
struct Node {
  std::string id;
  NodeKind kind;
  Button button = Button::Left;
  // An empty optional is distinct from a wait that holds Immediate, although neither carries data.
  std::optional<WaitKind> wait;
  std::vector<Edge> edges;
  std::optional<StepInput> input;
  friend bool operator==(const Node&, const Node&) = default;
};

inline std::string default_condition_text() { return "always"; }

// An event whose name sits among its own fields.
struct AppStarted {
  friend bool operator==(const AppStarted&, const AppStarted&) = default;
};
struct ProfilesCreated {
  std::string source;
  std::uint32_t count = 0;
  friend bool operator==(const ProfilesCreated&, const ProfilesCreated&) = default;
};
using Event = std::variant<AppStarted, ProfilesCreated>;
// Events also read from ["profiles_created","import",12], held in a wrapper record.
struct Stopped {
  friend bool operator==(const Stopped&, const Stopped&) = default;
};
using ListedEvent = std::variant<AppStarted, ProfilesCreated, Stopped>;
struct Listed {
  ListedEvent value;
  friend bool operator==(const Listed&, const Listed&) = default;
};

// A record with a field that is sent but never taken back.
struct Masked {
  std::string user;
  std::optional<std::string> secret;
  // Sits apart from secret, and nothing in the struct ties the two together, so whoever fills
  // secret must set this as well.
  bool has_secret = false;
  friend bool operator==(const Masked&, const Masked&) = default;
};

}  // namespace toy

namespace brindlecrest::core::json {

template <>
struct Record<toy::Edge> {
  static constexpr std::string_view name = "WorkflowEdge";
  // The leading space is part of the text. The Tree tests in type_model_test.cpp expect such a
  // space to survive into the described type.
  static constexpr std::string_view doc = " A link between two steps.";
  // Joined with name to form the identity: by the pattern the Tree test checks, this gives
  // toy::graph::WorkflowEdge.
  static constexpr std::string_view module = "toy::graph";
  static constexpr auto fields = std::tuple{
      field("id", &toy::Edge::id).doc(" Edge identifier."),
      field("source", &toy::Edge::source).alias("from").named("from_step"),
      field("target", &toy::Edge::target),
      field("condition", &toy::Edge::condition).optional().array_default().omit_when_absent(),
  };
};

template <>
struct Record<toy::Point> {
  static constexpr std::string_view name = "NormalizedPoint";
  static constexpr auto fields = std::tuple{field("u", &toy::Point::u), field("v", &toy::Point::v)};
};

template <>
struct Record<toy::Kinds> {
  static constexpr std::string_view name = "Kinds";
  // Tuple order is independent of member order: port is declared before extra and any but listed
  // last. The language does not report a member left out of the tuple, so a new member needs its
  // own entry.
  static constexpr auto fields = std::tuple{
      field("small", &toy::Kinds::small).defaulted(),   field("big", &toy::Kinds::big).defaulted(),
      field("offset", &toy::Kinds::offset).defaulted(), field("ratio", &toy::Kinds::ratio).defaulted(),
      field("scale", &toy::Kinds::scale).defaulted(),   field("on", &toy::Kinds::on).defaulted(),
      field("tags", &toy::Kinds::tags).defaulted(),     field("caps", &toy::Kinds::caps).defaulted(),
      field("extra", &toy::Kinds::extra).optional(),    field("any", &toy::Kinds::any).defaulted(),
      field("port", &toy::Kinds::port).defaulted(),
  };
};

template <>
struct Record<toy::Strict> {
  static constexpr std::string_view name = "Strict";
  // Strict is the one record here that sets this flag or array_form; the others leave both to the
  // library's default.
  static constexpr bool deny_unknown_fields = true;
  static constexpr bool array_form = false;
  static constexpr auto fields = std::tuple{field("a", &toy::Strict::a), field("b", &toy::Strict::b)};
};

template <>
struct Enum<toy::Button> {
  static constexpr std::string_view name = "MouseButton";
  // The json:: qualifier is needed because the static member called name hides the function of
  // that name inside this struct.
  static constexpr std::array names = {
      json::name(toy::Button::Left, "Left", {"LEFT", "left"}),
      json::name(toy::Button::Middle, "Middle", {"MIDDLE", "middle"}),
      json::name(toy::Button::Right, "Right", {"RIGHT", "right"}),
  };
  // Three spellings for each of three buttons make nine. This list repeats those in names, so both
  // must change together. The size is explicit: a tenth entry would not compile, while a missing
  // one would leave an empty view at the end.
  static constexpr std::array<std::string_view, 9> accepted = {"LEFT",   "Left",  "left",  "MIDDLE", "Middle",
                                                               "middle", "RIGHT", "Right", "right"};
};

// WaitKind's struct_variant entry relies on this record for the payload's field names.
template <>
struct Record<toy::Duration> {
  static constexpr std::string_view name = "Duration";
  static constexpr auto fields = std::tuple{field("duration_ms", &toy::Duration::duration_ms)};
};

template <>
struct Enum<toy::WaitKind> {
  static constexpr std::string_view name = "WaitKind";
  static constexpr auto layout = external();
  static constexpr auto variants = std::tuple{
      unit<toy::Immediate>("Immediate"),
      struct_variant<toy::Duration>("Duration"),
      newtype("Label", &toy::Label::text),
  };
};

template <>
struct Record<toy::Call> {
  static constexpr std::string_view name = "Call";
  static constexpr auto fields = std::tuple{
      field("workflow_id", &toy::Call::workflow_id),
      field("depth", &toy::Call::depth).optional(),
  };
};

template <>
struct Enum<toy::NodeKind> {
  static constexpr std::string_view name = "NodeKind";
  // The first key becomes the tag attribute and the second the content attribute of the described
  // type, which the type model test checks by value.
  static constexpr auto layout = adjacent("type", "config");
  // The order is relied on: the type model test reads Start, Wait and Call as variants 0, 1 and 2.
  // A newtype entry describes one unnamed value, while struct_variant keeps the record's named
  // fields.
  static constexpr auto variants = std::tuple{
      unit<toy::Start>("Start", {"begin"}),
      newtype("Wait", &toy::Wait::kind),
      struct_variant<toy::Call>("Call"),
  };
};

template <>
struct Enum<toy::StepInput> {
  static constexpr std::string_view name = "StepInput";
  static constexpr auto layout = untagged();
  // With no tag, only the shape tells the forms apart. Edge and Point share no key:
  // {"u":0.5,"v":0.5} has none of Edge's id, source or target. A new form should stay as distinct.
  static constexpr auto variants = std::tuple{form<toy::Edge>("Edge"), form<toy::Point>("Point")};
};

template <>
struct Record<toy::Node> {
  static constexpr std::string_view name = "Node";
  // The two optional members differ: wait is left out when empty, while input lacks that modifier.
  static constexpr auto fields = std::tuple{
      field("id", &toy::Node::id),
      field("kind", &toy::Node::kind),
      field("button", &toy::Node::button).defaulted(),
      field("wait", &toy::Node::wait).optional().omit_when_absent(),
      field("edges", &toy::Node::edges).defaulted(),
      field("input", &toy::Node::input).optional(),
  };
};

template <>
struct Record<toy::ProfilesCreated> {
  static constexpr std::string_view name = "ProfilesCreated";
  // Order matters for the array form used by ListedEvent: in ["profiles_created","import",12] the
  // text goes to source and 12 to count, so swapping these entries would change the accepted
  // input.
  static constexpr auto fields = std::tuple{
      field("source", &toy::ProfilesCreated::source),
      field("count", &toy::ProfilesCreated::count),
  };
};

template <>
struct Enum<toy::Event> {
  static constexpr std::string_view name = "TelemetryEvent";
  // The tag shares one object with the variant's own fields, so no payload record may have a field
  // called event.
  static constexpr auto layout = internal("event");
  static constexpr auto variants = std::tuple{
      unit<toy::AppStarted>("app_started"),
      struct_variant<toy::ProfilesCreated>("profiles_created"),
  };
};

template <>
struct Enum<toy::ListedEvent> {
  static constexpr std::string_view name = "ListedEvent";
  // The array form is switched on for this enum alone; Event uses the same tag key without it.
  static constexpr auto layout = internal("event").with_array_form();
  static constexpr auto variants = std::tuple{
      unit<toy::AppStarted>("app_started"),
      struct_variant<toy::ProfilesCreated>("profiles_created"),
      unit<toy::Stopped>("stopped"),
  };
};

template <>
struct Record<toy::Masked> {
  static constexpr std::string_view name = "Masked";
  static constexpr auto fields = std::tuple{
      field("user", &toy::Masked::user),
      field("secret", &toy::Masked::secret).optional().array_default(),
      field("has_secret", &toy::Masked::has_secret).write_only(),
  };
};

}  // namespace brindlecrest::core::json
