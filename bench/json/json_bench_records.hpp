#pragma once

// The workflow records of the benchmark document, declared through the record framework.

#include "core/json/record.hpp"

#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace bench_records {

namespace json = brindlecrest::core::json;

enum class Strategy { Css, XPath };
enum class ClickType { Single, Double };

struct Selector {
  std::string primary;
  std::string fallback_xpath;
  Strategy strategy = Strategy::Css;
};
struct Click {
  Selector selector;
  std::uint64_t timeout_ms = 0;
  ClickType click_type = ClickType::Single;
  double wait_after_ms = 0;
};
struct Start {};
using NodeKind = std::variant<Start, Click>;
struct Position {
  double x = 0;
  double y = 0;
};
struct Policy {
  std::uint32_t retries = 0;
  bool continue_on_error = false;
  std::optional<std::string> note;
};
struct Node {
  std::string id;
  std::string label;
  NodeKind kind;
  Position position;
  Policy policy;
};
struct Edge {
  std::string id;
  std::string source;
  std::string target;
  std::optional<std::string> condition;
};
struct Workflow {
  std::uint32_t version = 1;
  std::string id;
  std::string name;
  std::optional<std::string> description;
  std::map<std::string, json::Value> variables;
  std::vector<Node> nodes;
  std::vector<Edge> edges;
};

}  // namespace bench_records

namespace brindlecrest::core::json {
namespace br = ::bench_records;
template <>
struct Enum<br::Strategy> {
  static constexpr std::string_view name = "Strategy";
  static constexpr std::array names = {json::name(br::Strategy::Css, "Css"), json::name(br::Strategy::XPath, "XPath")};
};
template <>
struct Enum<br::ClickType> {
  static constexpr std::string_view name = "ClickType";
  static constexpr std::array names = {json::name(br::ClickType::Single, "Single", {"SINGLE", "single"}),
                                       json::name(br::ClickType::Double, "Double", {"DOUBLE", "double"})};
};
template <>
struct Record<br::Selector> {
  static constexpr std::string_view name = "Selector";
  static constexpr auto fields =
      std::tuple{field("primary", &br::Selector::primary), field("fallback_xpath", &br::Selector::fallback_xpath),
                 field("strategy", &br::Selector::strategy).defaulted()};
};
template <>
struct Record<br::Click> {
  static constexpr std::string_view name = "ClickConfig";
  static constexpr auto fields =
      std::tuple{field("selector", &br::Click::selector), field("timeout_ms", &br::Click::timeout_ms).defaulted(),
                 field("click_type", &br::Click::click_type).defaulted(),
                 field("wait_after_ms", &br::Click::wait_after_ms).defaulted()};
};
template <>
struct Enum<br::NodeKind> {
  static constexpr std::string_view name = "NodeKind";
  static constexpr auto layout = adjacent("type", "config");
  static constexpr auto variants = std::tuple{unit<br::Start>("Start"), struct_variant<br::Click>("Click")};
};
template <>
struct Record<br::Position> {
  static constexpr std::string_view name = "Position";
  static constexpr auto fields = std::tuple{field("x", &br::Position::x), field("y", &br::Position::y)};
};
template <>
struct Record<br::Policy> {
  static constexpr std::string_view name = "Policy";
  static constexpr auto fields = std::tuple{field("retries", &br::Policy::retries).defaulted(),
                                            field("continue_on_error", &br::Policy::continue_on_error).defaulted(),
                                            field("note", &br::Policy::note).optional()};
};
template <>
struct Record<br::Node> {
  static constexpr std::string_view name = "WorkflowNode";
  static constexpr auto fields = std::tuple{
      field("id", &br::Node::id), field("label", &br::Node::label).defaulted(), field("kind", &br::Node::kind),
      field("position", &br::Node::position).defaulted(), field("policy", &br::Node::policy).defaulted()};
};
template <>
struct Record<br::Edge> {
  static constexpr std::string_view name = "WorkflowEdge";
  static constexpr auto fields =
      std::tuple{field("id", &br::Edge::id), field("source", &br::Edge::source), field("target", &br::Edge::target),
                 field("condition", &br::Edge::condition).optional().omit_when_absent()};
};
template <>
struct Record<br::Workflow> {
  static constexpr std::string_view name = "WorkflowDefinition";
  static constexpr auto fields = std::tuple{field("version", &br::Workflow::version),
                                            field("id", &br::Workflow::id),
                                            field("name", &br::Workflow::name),
                                            field("description", &br::Workflow::description).optional(),
                                            field("variables", &br::Workflow::variables).defaulted(),
                                            field("nodes", &br::Workflow::nodes).defaulted(),
                                            field("edges", &br::Workflow::edges).defaulted()};
};
}  // namespace brindlecrest::core::json

// Name of the record-level benchmark run (read and write of a workflow-sized record set).
inline std::string record_bench_name() { return "records_read_write/workflow"; }
