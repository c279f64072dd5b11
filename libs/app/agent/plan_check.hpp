#pragma once

// A model's flat plan checked into a tree of typed blocks, or the complete list of what is
// wrong with it, written for the model so that one new attempt can fix everything.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/agent/plan_records.hpp"
#include "proto/workflow.hpp"

namespace brindlecrest::app::agent::plan {

inline constexpr std::size_t kMaxPlanSteps = 60;
inline constexpr std::size_t kMaxPlanParameters = 20;
inline constexpr std::size_t kMaxBlockDepth = 3;
inline constexpr std::uint64_t kMaxWaitMs = 60000;
inline constexpr std::uint64_t kMinRepeat = 2;
inline constexpr std::uint64_t kMaxRepeat = 100;
inline constexpr std::uint64_t kMaxExpandedSteps = 5000;

// The fifteen action names, in the order the schema and the problems list them.
inline constexpr std::string_view kActions[] = {
    "navigate",     "click",      "type",           "hover",           "wait",
    "wait_for_page", "scroll",    "screenshot",     "reload",          "repeat_start",
    "repeat_end",   "if_exists_start", "if_missing_start", "if_end",   "else",
};

struct PlanBlock;
using PlanBlocks = std::vector<PlanBlock>;

struct PlanBlock {
  struct Navigate {
    std::string url;
    friend bool operator==(const Navigate&, const Navigate&) = default;
  };
  struct Click {
    proto::SelectorConfig target;
    friend bool operator==(const Click&, const Click&) = default;
  };
  struct Type {
    proto::SelectorConfig target;
    std::string text;
    friend bool operator==(const Type&, const Type&) = default;
  };
  struct Hover {
    proto::SelectorConfig target;
    friend bool operator==(const Hover&, const Hover&) = default;
  };
  struct Wait {
    std::uint64_t ms;
    friend bool operator==(const Wait&, const Wait&) = default;
  };
  struct WaitForPage {
    friend bool operator==(const WaitForPage&, const WaitForPage&) = default;
  };
  struct Scroll {
    double pixels;
    friend bool operator==(const Scroll&, const Scroll&) = default;
  };
  struct Screenshot {
    friend bool operator==(const Screenshot&, const Screenshot&) = default;
  };
  struct Reload {
    friend bool operator==(const Reload&, const Reload&) = default;
  };
  struct Repeat {
    std::uint64_t count;
    PlanBlocks body;
    friend bool operator==(const Repeat&, const Repeat&) = default;
  };
  struct If {
    proto::SelectorConfig target;
    PlanBlocks then_blocks;
    PlanBlocks else_blocks;
    bool exists;
    friend bool operator==(const If&, const If&) = default;
  };
  using Value = std::variant<Navigate, Click, Type, Hover, Wait, WaitForPage, Scroll, Screenshot, Reload, Repeat, If>;
  Value value;

  friend bool operator==(const PlanBlock&, const PlanBlock&) = default;
};

struct ValidatedPlan {
  std::string name;
  std::string description;
  std::vector<PlanParameter> parameters;
  PlanBlocks blocks;
  friend bool operator==(const ValidatedPlan&, const ValidatedPlan&) = default;
};

// Every problem of the plan, in a fixed order, or the checked plan when there is none. Pure.
core::Result<ValidatedPlan, std::vector<std::string>> check_plan(RawWorkflowPlan plan);

// The inner texts of "{{...}}" pairs, trimmed, in order.
std::vector<std::string> find_placeholders(std::string_view text);
// Action blocks, counting repeat bodies once and both branches of if blocks.
std::size_t count_plan_steps(const PlanBlocks& blocks);
// Steps the plan runs counting every repetition, saturating.
std::uint64_t expanded_step_count(const PlanBlocks& blocks);
// The targets of Click, Type, Hover and If blocks, depth first in step order; the k-th belongs
// to the k-th raw step whose action takes a selector.
std::vector<proto::SelectorConfig*> selector_steps(ValidatedPlan& plan);
bool action_takes_selector(std::string_view action);
// The target of a Click, Type or Hover step: its trimmed selector, its label as text hint.
proto::SelectorConfig plan_target(const RawPlanStep& step);
// "{{parameters.name}}" names: 1 to 40 of a-z, 0-9 and "_", starting with a letter.
bool is_valid_parameter_name(std::string_view name);

}  // namespace brindlecrest::app::agent::plan
