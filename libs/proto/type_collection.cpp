/*
 * Builds the descriptions of the model types for the front end's bindings and answers which module
 * a type belongs to. Each type_description function registers the types it depends on first and
 * its own type last, then returns that last entry. The helpers look a name up before describing
 * it, so functions that share types can run in any order on one collection and end up with one
 * entry per name. Describing a type does not register the types of its fields, because
 * json::describe gets no collection; a newly used model type needs a registration of its own here.
 * model_module_of runs all of this once into a private collection and searches that.
 */
#include "proto/type_collection.hpp"

#include "proto/record_tables_macro.hpp"

namespace brindlecrest::proto {
namespace {

namespace json = core::json;

// Returns the entry already held under T's JSON name, else describes T and adds it. Looking first
// saves building a description that add() would drop. The module counts only on the first
// registration: a later call with another module returns the first entry unchanged.
template <class T>
const TypeDescription& record(TypeCollection& types, std::string_view module) {
  if (const auto* d = types.find(json::Record<T>::name)) return *d;
  return types.add({std::string(module), json::describe<T>()});
}

// Works like record() for types described through json::Enum, which covers variants such as
// decltype(Operand::value) as well as plain enumerations.
template <class E>
const TypeDescription& enumeration(TypeCollection& types, std::string_view module) {
  if (const auto* d = types.find(json::Enum<E>::name)) return *d;
  return types.add({std::string(module), json::describe_enum<E>()});
}

// Takes no module, since identifiers all go under kIdModule with a string inside. Id must provide
// kTypeName and kDocumentation.
template <class Id>
const TypeDescription& identifier(TypeCollection& types) {
  if (const auto* d = types.find(Id::kTypeName)) return *d;
  return types.add({std::string(kIdModule), NewtypeInfo{Id::kTypeName, Id::kDocumentation, "string"}});
}

// Shared by TargetDefinition, MacroAction and MacroStep, so a change here reaches all three.
void selector_types(TypeCollection& t) {
  record<NormalizedPoint>(t, kCoreModule);
  record<SemanticAnchor>(t, kCoreModule);
  record<TriSelector>(t, kCoreModule);
}

// Kept apart from selector_types because TargetValidationResult registers candidates without the
// selector records.
void candidate_types(TypeCollection& t) {
  enumeration<SelectorType>(t, kTargetModule);
  record<SelectorCandidate>(t, kTargetModule);
}

}  // namespace

// The visitor takes the alternative by reference, so the view is not made from a local copy. An
// alternative added to the variant needs a `name` member too.
std::string_view TypeDescription::name() const {
  return std::visit([](const auto& i) { return std::string_view(i.name); }, info);
}

const TypeDescription& TypeCollection::add(TypeDescription description) {
  // The key is copied out before the description is moved from, because name() is only a view.
  std::string key(description.name());
  if (auto it = by_name_.find(key); it != by_name_.end()) return *it->second;
  types_.push_back(std::move(description));
  // The pointer stays good as the collection grows: push_back on a deque leaves existing elements
  // where they are, which a vector would not.
  by_name_.emplace(std::move(key), &types_.back());
  return types_.back();
}

// The map's std::less<> comparator lets a view be searched without building a std::string. Null
// means the name is not registered.
const TypeDescription* TypeCollection::find(std::string_view name) const {
  auto it = by_name_.find(name);
  return it == by_name_.end() ? nullptr : it->second;
}

// The views point at the map's keys, so they must not outlive the collection.
std::vector<std::string_view> TypeCollection::names() const {
  std::vector<std::string_view> out;
  out.reserve(by_name_.size());
  for (const auto& [k, v] : by_name_) out.push_back(k);
  return out;
}

const TypeDescription& WorkflowDefinition::type_description(TypeCollection& t) {
  identifier<WorkflowId>(t);
  identifier<StepId>(t);
  identifier<EdgeId>(t);
  identifier<ContentHash>(t);
  identifier<VariableName>(t);
  identifier<ParameterName>(t);
  // VariablePath has no kTypeName, holds a list of strings and lives in the workflow module, so
  // identifier<> does not fit and the entry is written out.
  if (!t.find("VariablePath")) {
    t.add({std::string(kWorkflowModule), NewtypeInfo{"VariablePath", VariablePath::kDocumentation, "string[]"}});
  }
  // These instantiations share one function type, so their addresses fit in a single braced list
  // that the loop can walk.
  for (auto add : {&enumeration<EdgeCondition>, &enumeration<ClickType>, &enumeration<MouseButton>,
                   &enumeration<ScreenshotMode>, &enumeration<ImageFormat>, &enumeration<ComparisonOperator>}) {
    add(t, kWorkflowModule);
  }
  // Operand, WaitKind, LoopKind and NodeKind each wrap a variant in `value`; it is the variant
  // that gets described, not the wrapper.
  enumeration<decltype(Operand::value)>(t, kWorkflowModule);
  enumeration<decltype(WaitKind::value)>(t, kWorkflowModule);
  enumeration<decltype(LoopKind::value)>(t, kWorkflowModule);
  enumeration<NodeKind::Value>(t, kWorkflowModule);
  record<ConditionConfig>(t, kWorkflowModule);
  record<ClipRegion>(t, kWorkflowModule);
  record<SelectorConfig>(t, kWorkflowModule);
  record<WorkflowRef>(t, kWorkflowModule);
  record<NodePosition>(t, kWorkflowModule);
  record<ExecutionPolicy>(t, kWorkflowModule);
  record<WorkflowParameter>(t, kWorkflowModule);
  record<WorkflowNode>(t, kWorkflowModule);
  record<WorkflowEdge>(t, kWorkflowModule);
  return record<WorkflowDefinition>(t, kWorkflowModule);
}

const TypeDescription& AppSettings::type_description(TypeCollection& t) {
  record<BehaviorSettings>(t, kRootModule);
  return record<AppSettings>(t, kRootModule);
}

const TypeDescription& CasGcReport::type_description(TypeCollection& t) { return record<CasGcReport>(t, kRootModule); }

const TypeDescription& TargetDefinition::type_description(TypeCollection& t) {
  selector_types(t);
  candidate_types(t);
  return record<TargetDefinition>(t, kTargetModule);
}

const TypeDescription& TargetValidationResult::type_description(TypeCollection& t) {
  record<BoundingBox>(t, kCoreModule);
  candidate_types(t);
  enumeration<decltype(TargetValidationStatus::value)>(t, kTargetModule);
  return record<TargetValidationResult>(t, kTargetModule);
}

// Going through TargetDefinition also brings in the selector and candidate types.
const TypeDescription& TargetRepairOutcome::type_description(TypeCollection& t) {
  TargetDefinition::type_description(t);
  return record<TargetRepairOutcome>(t, kTargetModule);
}

const TypeDescription& MacroHealthReport::type_description(TypeCollection& t) {
  enumeration<DiagnosticSeverity>(t, kTargetModule);
  enumeration<DiagnosticCategory>(t, kTargetModule);
  record<MacroDiagnostic>(t, kTargetModule);
  return record<MacroHealthReport>(t, kTargetModule);
}

const TypeDescription& MacroAction::type_description(TypeCollection& t) {
  selector_types(t);
  enumeration<MacroActionType>(t, kCoreModule);
  return record<MacroAction>(t, kCoreModule);
}

const TypeDescription& MacroSequence::type_description(TypeCollection& t) {
  MacroAction::type_description(t);
  return record<MacroSequence>(t, kCoreModule);
}

const TypeDescription& MacroStep::type_description(TypeCollection& t) {
  selector_types(t);
  enumeration<MacroStepPayload::Value>(t, kMacroStepModule);
  return record<MacroStep>(t, kMacroStepModule);
}

// Both calls reach selector_types; the second time round it finds the entries of the first and
// adds nothing.
const TypeDescription& MacroStepInput::type_description(TypeCollection& t) {
  MacroStep::type_description(t);
  MacroAction::type_description(t);
  return enumeration<decltype(MacroStepInput::value)>(t, kMacroStepModule);
}

const TypeDescription& MacroValidationReport::type_description(TypeCollection& t) {
  enumeration<ValidationPhase>(t, kMacroStepModule);
  enumeration<ValidationLevel>(t, kMacroStepModule);
  enumeration<MacroErrorCategory>(t, kMacroStepModule);
  record<MacroValidationIssue>(t, kMacroStepModule);
  return record<MacroValidationReport>(t, kMacroStepModule);
}

const TypeDescription& MacroExecutionPlan::type_description(TypeCollection& t) {
  MacroStep::type_description(t);
  record<MacroPlanStep>(t, kMacroStepModule);
  return record<MacroExecutionPlan>(t, kMacroStepModule);
}

const TypeDescription& SlaveTelemetrySnapshot::type_description(TypeCollection& t) {
  enumeration<SlaveActorState>(t, kSynchronizerModule);
  return record<SlaveTelemetrySnapshot>(t, kSynchronizerModule);
}

const TypeDescription& SynchronizerTelemetrySnapshot::type_description(TypeCollection& t) {
  SlaveTelemetrySnapshot::type_description(t);
  return record<SynchronizerTelemetrySnapshot>(t, kSynchronizerModule);
}

const TypeDescription& describe_input_sync_mode(TypeCollection& t) {
  return enumeration<InputSyncMode>(t, kSynchronizerModule);
}

}  // namespace brindlecrest::proto

namespace brindlecrest::proto {

// For example, "VariablePath" gives "brindlecrest_proto::workflow". The collection is built on the
// first call, and the language makes concurrent first calls wait for it.
std::string model_module_of(std::string_view type_name) {
  // The command types register every model type they refer to, each under its module.
  static const TypeCollection kModel = [] {
    TypeCollection t;
    // Only outer types are listed: TargetDefinition, MacroAction, MacroStep and
    // SlaveTelemetrySnapshot come in through the types that contain them. A new top-level model
    // type must be added here, or its module comes back empty.
    WorkflowDefinition::type_description(t);
    TargetRepairOutcome::type_description(t);
    TargetValidationResult::type_description(t);
    MacroHealthReport::type_description(t);
    MacroSequence::type_description(t);
    MacroStepInput::type_description(t);
    MacroValidationReport::type_description(t);
    MacroExecutionPlan::type_description(t);
    AppSettings::type_description(t);
    CasGcReport::type_description(t);
    SynchronizerTelemetrySnapshot::type_description(t);
    // No other function in the list registers InputSyncMode, so it needs its own call.
    describe_input_sync_mode(t);
    // Returning the local by name elides or moves it, and either way the deque's elements keep
    // their addresses, on which the pointers in by_name_ depend.
    return t;
  }();
  const TypeDescription* d = kModel.find(type_name);
  return d ? d->module_path : std::string();
}

}  // namespace brindlecrest::proto
