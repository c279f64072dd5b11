#pragma once

#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <variant>

#include "core/json/record.hpp"

namespace brindlecrest::proto {

// A named type with one unnamed field, such as the identifiers (a text under their own name).
struct NewtypeInfo {
  std::string_view name;
  std::string_view doc;
  std::string inner_type;
};

// One type as the front end's bindings see it: where it lives and what it holds.
struct TypeDescription {
  std::string module_path;
  std::variant<core::json::RecordInfo, core::json::EnumInfo, NewtypeInfo> info;

  std::string_view name() const;
};

// The collection the bindings are generated from. Registering a type twice keeps the first
// description; references between types are by name.
class TypeCollection {
 public:
  const TypeDescription& add(TypeDescription description);
  const TypeDescription* find(std::string_view name) const;
  std::size_t size() const { return by_name_.size(); }
  // Names in ascending order.
  std::vector<std::string_view> names() const;

 private:
  std::deque<TypeDescription> types_;  // stable addresses for the references handed out
  std::map<std::string, const TypeDescription*, std::less<>> by_name_;
};

// The module path of a model type by name; empty for a name the model does not declare.
std::string model_module_of(std::string_view type_name);

inline constexpr std::string_view kIdModule = "brindlecrest_proto::id";
inline constexpr std::string_view kWorkflowModule = "brindlecrest_proto::workflow";
inline constexpr std::string_view kCoreModule = "brindlecrest_proto::brindlecrest::core";
inline constexpr std::string_view kTargetModule = "brindlecrest_proto::target";
inline constexpr std::string_view kMacroStepModule = "brindlecrest_proto::macro_step";
inline constexpr std::string_view kSynchronizerModule = "brindlecrest_proto::synchronizer";
inline constexpr std::string_view kRootModule = "brindlecrest_proto";

}  // namespace brindlecrest::proto
