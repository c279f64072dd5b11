/*
 * Turns a raw list of workflow steps into a tree of typed blocks, or into a list of the problems
 * that stop it. One pass reads the steps in order: plain steps become blocks at once, while repeat
 * and if blocks wait on a stack until their closing step hands them to the block around them.
 * Problems are collected rather than thrown at the first one, so a caller can correct many at
 * once, and one problem is enough to withhold the tree. Parameters must be read before steps,
 * because placeholders are looked up among the names declared so far. The free functions at the
 * end search text for placeholders and count or collect the steps of a finished tree.
 */
#include "app/agent/plan_check.hpp"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "app/agent/guard.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"

namespace brindlecrest::app::agent::plan {
namespace {

std::string trimmed(std::string_view s) { return std::string(core::trim_white_space(s)); }

// ASCII digits with one optional "+", no sign "-", within 64 bits.
std::optional<std::uint64_t> whole_number(std::string_view s) {
  // A lone "+" becomes empty here and is refused by the next check.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, since unsigned arithmetic would wrap silently. With n =
    // 1844674407370955161, a next digit of 5 just fits the 64-bit maximum, while 6 lowers the
    // quotient by one and is refused.
    if (n > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

// Optional sign, digits, optional fraction, optional exponent; nothing else.
std::optional<double> decimal_number(std::string_view s) {
  std::size_t i = 0;
  // Advances the shared position and returns how many digits it passed. The counts before and
  // after the point are summed, so "5." and ".5" pass but "." does not.
  auto digits = [&] {
    const std::size_t from = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    return i - from;
  };
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t mantissa = digits();
  if (i < s.size() && s[i] == '.') {
    ++i;
    mantissa += digits();
  }
  if (mantissa == 0) return std::nullopt;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    // An exponent mark needs digits of its own: "1e3" passes, "1e" and "1e+" do not.
    if (digits() == 0) return std::nullopt;
  }
  // Anything left over, such as the unit in "300px", refuses the whole text.
  if (i != s.size()) return std::nullopt;
  // strtod needs a terminating null, which a string_view does not promise. A huge exponent yields
  // infinity, so callers must still check the range.
  const std::string copy(s);
  return std::strtod(copy.c_str(), nullptr);
}

// Sticks at the 64-bit maximum instead of wrapping, so that an enormous plan cannot come out as a
// small count and pass the limit.
std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}
std::uint64_t sat_mul(std::uint64_t a, std::uint64_t b) {
  // Dividing the maximum by a finds the overflow without causing it; the zero test comes first to
  // keep that division valid.
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return std::numeric_limits<std::uint64_t>::max();
  return a * b;
}

// These three helpers expect an opening action: whatever is not repeat_start is treated as an if.
std::string_view kind_word(std::string_view action) { return action == "repeat_start" ? "repeat" : "if"; }
std::string_view closing_of(std::string_view action) { return action == "repeat_start" ? "repeat_end" : "if_end"; }
std::string_view closing_text(std::string_view action) {
  return action == "repeat_start" ? "a repeat_end" : "an if_end";
}

// A block whose end has not been read yet. It gathers its children here and becomes a PlanBlock
// only in check_end.
struct OpenBlock {
  std::string kind;  // repeat_start, if_exists_start, if_missing_start
  std::size_t step = 0;
  PlanBlocks then_blocks;
  PlanBlocks else_blocks;
  bool else_seen = false;
  std::uint64_t count = 0;
  // When this or selector_ok is false, the problem is already recorded; the block still sits on
  // the stack so that its end finds a partner, and is then dropped.
  bool count_ok = false;
  std::string selector;
  bool selector_ok = false;
  bool exists = false;

  // The list that receives the next child; setting else_seen is all it takes to switch branches.
  PlanBlocks& current() { return else_seen ? else_blocks : then_blocks; }
};

// A block that came too deep to be opened. It is remembered only so that its own else and end are
// matched to it and not to a block around it.
struct RefusedBlock {
  std::string kind;
  std::size_t step = 0;
  bool else_seen = false;
};

// Good for one run: it keeps a reference to the plan, and a successful run moves the parameters
// and the tree out.
class Checker {
 public:
  explicit Checker(RawWorkflowPlan& plan) : plan_(plan) {}

  core::Result<ValidatedPlan, std::vector<std::string>> run() {
    const std::string name = trimmed(plan_.name);
    if (name.empty()) problems_.push_back("the workflow needs a name");
    if (plan_.steps.empty()) problems_.push_back("the plan has no steps");
    if (plan_.steps.size() > kMaxPlanSteps)
      problems_.push_back(fmt::format("the plan has {} steps; the maximum is {}", plan_.steps.size(), kMaxPlanSteps));
    if (plan_.parameters.size() > kMaxPlanParameters)
      problems_.push_back(fmt::format("the plan has {} parameters; the maximum is {}", plan_.parameters.size(),
                                      kMaxPlanParameters));
    for (const PlanParameter& p : plan_.parameters) {
      if (!is_valid_parameter_name(p.name)) {
        problems_.push_back(fmt::format(
            "parameter name '{}' must be lowercase letters, digits and '_' and start with a letter", p.name));
      } else if (is_declared(p.name)) {
        problems_.push_back(fmt::format("parameter '{}' is declared twice", p.name));
      } else {
        // Only a well-formed, first-seen name is declared, so a placeholder that uses a malformed
        // name is reported as undeclared as well.
        declared_.push_back(p.name);
      }
    }
    // A longer plan is already refused above; the cap only bounds the work and the number of
    // messages.
    const std::size_t n = std::min(plan_.steps.size(), kMaxPlanSteps);
    for (std::size_t i = 0; i < n; ++i) check_step(i + 1, plan_.steps[i]);
    for (const OpenBlock& b : open_)
      problems_.push_back(fmt::format("step {} ({}): the {} block is never closed; add {} after its steps", b.step,
                                      b.kind, kind_word(b.kind), closing_text(b.kind)));
    for (const RefusedBlock& b : refused_)
      problems_.push_back(fmt::format("step {} ({}): the {} block is never closed; add {} after its steps", b.step,
                                      b.kind, kind_word(b.kind), closing_text(b.kind)));
    for (const std::string& d : declared_) {
      if (std::find(used_.begin(), used_.end(), d) == used_.end())
        problems_.push_back(
            fmt::format("parameter '{}' is declared but no step uses {{{{parameters.{}}}}}", d, d));
    }
    // Counting comes after the pass because repeats multiply: a short plan with nested repeats can
    // still expand past the limit.
    if (!top_.empty()) {
      const std::uint64_t count = expanded_step_count(top_);
      if (count > kMaxExpandedSteps)
        problems_.push_back(fmt::format(
            "the plan would run about {} steps counting every repetition; the limit is {}, so lower the repeat counts",
            count, kMaxExpandedSteps));
    }
    if (!problems_.empty()) return core::Err(std::move(problems_));
    return ValidatedPlan{name, trimmed(plan_.description), std::move(plan_.parameters), std::move(top_)};
  }

 private:
  bool is_declared(std::string_view name) const {
    return std::find(declared_.begin(), declared_.end(), name) != declared_.end();
  }

  void step_problem(std::size_t number, std::string_view action, std::string_view problem) {
    problems_.push_back(fmt::format("step {} ({}): {}", number, action, problem));
  }

  // Accepts three prefixes for one thing: "{{ param.city }}" and "{{parameters.city}}" both mark
  // city as used. It runs on the value and selector of each checked step, whatever the action, so
  // a mention in a field the action ignores still counts as a use.
  void scan_placeholders(std::size_t number, std::string_view action, std::string_view text) {
    for (const std::string& inner : find_placeholders(text)) {
      std::optional<std::string_view> name;
      for (std::string_view prefix : {"parameters.", "parameter.", "param."}) {
        if (std::string_view(inner).starts_with(prefix)) {
          name = std::string_view(inner).substr(prefix.size());
          break;
        }
      }
      if (!name) {
        step_problem(number, action,
                     fmt::format("placeholder '{{{{{}}}}}' must have the form {{{{parameters.name}}}}", inner));
      } else if (is_declared(*name)) {
        used_.emplace_back(*name);
      } else {
        step_problem(number, action,
                     fmt::format("uses {{{{parameters.{0}}}}} but no parameter '{0}' is declared", *name));
      }
    }
  }

  // Attaches a finished block to the innermost open one, or to the top level when none is open.
  void add_block(PlanBlock block) {
    if (open_.empty()) top_.push_back(std::move(block));
    else open_.back().current().push_back(std::move(block));
  }

  // Reports and remembers a block that would exceed the depth limit. Steps inside it go on being
  // checked and land in the deepest open block, which does no harm because the recorded problem
  // withholds the tree.
  bool nesting_full(std::size_t number, std::string_view action) {
    if (open_.size() < kMaxBlockDepth) return false;
    std::string steps;
    for (const OpenBlock& b : open_) steps += (steps.empty() ? "" : ", ") + std::to_string(b.step);
    step_problem(number, action,
                 fmt::format("blocks can be nested at most {} levels deep, so this {} block cannot start: the blocks "
                             "around it were opened at steps {}",
                             kMaxBlockDepth, kind_word(action), steps));
    refused_.push_back({std::string(action), number, false});
    return true;
  }

  void check_else(std::size_t number, std::string_view action) {
    // Takes the flag by reference, so one rule serves both kinds of entry; for an open block,
    // setting it also sends the following steps to the else branch.
    auto mark = [&](const std::string& kind, std::size_t step, bool& seen) {
      if (kind == "repeat_start") {
        step_problem(number, action,
                     fmt::format("an else must be inside an if block, and the innermost open block here is the "
                                 "repeat block opened at step {}",
                                 step));
      } else if (seen) {
        step_problem(number, action, fmt::format("the if block opened at step {} already has an else", step));
      } else {
        seen = true;
      }
    };
    // Refused blocks come first because they are the innermost: one is added only when open_ is
    // full, and open_ neither grows nor shrinks until all of them are closed.
    if (!refused_.empty()) {
      RefusedBlock& r = refused_.back();
      mark(r.kind, r.step, r.else_seen);
    } else if (open_.empty()) {
      step_problem(number, action, "there is no open if block for this else");
    } else {
      OpenBlock& b = open_.back();
      mark(b.kind, b.step, b.else_seen);
    }
  }

  void check_end(std::size_t number, std::string_view action) {
    if (!refused_.empty()) {
      const RefusedBlock r = refused_.back();
      // Removed even when the end is of the wrong kind, so each end step uses up one refused
      // block.
      refused_.pop_back();
      if (closing_of(r.kind) != action)
        step_problem(number, action,
                     fmt::format("does not close the block opened at step {}, which is closed by {}", r.step,
                                 closing_of(r.kind)));
      return;
    }
    if (open_.empty()) {
      step_problem(number, action,
                   fmt::format("there is no open {} to close",
                               action == "repeat_end" ? "repeat_start" : "if_exists_start or if_missing_start"));
      return;
    }
    // Here a wrong end leaves the block open. With repeat_start at step 2 and if_end at step 4,
    // step 4 is reported and a repeat_end at step 5 still closes the repeat.
    if (closing_of(open_.back().kind) != action) {
      const OpenBlock& b = open_.back();
      step_problem(number, action,
                   fmt::format("the {} block opened at step {} must be closed by {}", kind_word(b.kind), b.step,
                               closing_text(b.kind)));
      return;
    }
    // Taken off the stack before add_block runs, which would otherwise attach the block to itself
    // instead of to its parent.
    OpenBlock b = std::move(open_.back());
    open_.pop_back();
    if (b.kind == "repeat_start") {
      if (b.then_blocks.empty()) {
        step_problem(number, action, fmt::format("the repeat block opened at step {} has no steps inside it", b.step));
      } else if (b.count_ok) {
        add_block({PlanBlock::Repeat{b.count, std::move(b.then_blocks)}});
      }
      return;
    }
    // One filled branch is enough, so an if with steps only after its else is accepted.
    if (b.then_blocks.empty() && b.else_blocks.empty()) {
      step_problem(number, action, fmt::format("the if block opened at step {} has no steps inside it", b.step));
    } else if (b.selector_ok) {
      add_block({PlanBlock::If{proto::SelectorConfig{b.selector, std::nullopt, std::nullopt}, std::move(b.then_blocks),
                               std::move(b.else_blocks), b.exists}});
    }
  }

  // Normalises the action, so " Click " works like "click", then runs the one matching branch. A
  // branch either records a problem or adds to the tree or the stacks.
  void check_step(std::size_t number, const RawPlanStep& step) {
    const std::string action = core::ascii_lower(core::trim_white_space(step.action));
    scan_placeholders(number, action, step.value);
    scan_placeholders(number, action, step.selector);
    const std::string selector = trimmed(step.selector);
    const std::string value = trimmed(step.value);
    if (action == "navigate") {
      if (auto problem = guard::check_url(step.value)) return step_problem(number, action, *problem);
      return add_block({PlanBlock::Navigate{value}});
    }
    if (action == "click" || action == "type" || action == "hover") {
      if (selector.empty()) return step_problem(number, action, "needs a CSS selector");
      proto::SelectorConfig target = plan_target(step);
      if (action == "click") return add_block({PlanBlock::Click{std::move(target)}});
      // Keeps the untrimmed value: leading and trailing spaces are part of the text to type.
      if (action == "type") return add_block({PlanBlock::Type{std::move(target), step.value}});
      return add_block({PlanBlock::Hover{std::move(target)}});
    }
    if (action == "wait") {
      // Only a literal number passes; a placeholder such as {{parameters.delay}} is not made of
      // digits and is refused here.
      auto ms = whole_number(value);
      if (!ms || *ms < 1 || *ms > kMaxWaitMs)
        return step_problem(number, action,
                            fmt::format("value must be a number of milliseconds between 1 and {}", kMaxWaitMs));
      return add_block({PlanBlock::Wait{*ms}});
    }
    if (action == "wait_for_page") return add_block({PlanBlock::WaitForPage{}});
    if (action == "scroll") {
      auto px = decimal_number(value);
      // Negative distances are allowed, so -300 passes. "1e999" parses to infinity and is refused.
      if (!px || *px == 0.0 || !std::isfinite(*px) || std::fabs(*px) > 100000.0)
        return step_problem(number, action, "value must be a non-zero number of pixels");
      return add_block({PlanBlock::Scroll{*px}});
    }
    if (action == "screenshot") return add_block({PlanBlock::Screenshot{}});
    if (action == "reload") return add_block({PlanBlock::Reload{}});
    if (action == "repeat_start") {
      if (nesting_full(number, action)) return;
      OpenBlock b;
      b.kind = action;
      b.step = number;
      auto count = whole_number(value);
      b.count_ok = count && *count >= kMinRepeat && *count <= kMaxRepeat;
      if (b.count_ok) b.count = *count;
      else
        step_problem(number, action,
                     fmt::format("value must be a whole number of times from {} to {}", kMinRepeat, kMaxRepeat));
      // Pushed even with a bad count, so the steps inside and the repeat_end are not reported as
      // strays.
      open_.push_back(std::move(b));
      return;
    }
    if (action == "if_exists_start" || action == "if_missing_start") {
      if (nesting_full(number, action)) return;
      OpenBlock b;
      b.kind = action;
      b.step = number;
      b.exists = action == "if_exists_start";
      b.selector = selector;
      if (selector.empty()) {
        step_problem(number, action, "needs a CSS selector for the element to check");
      } else if (selector.find("{{") != std::string::npos) {
        step_problem(number, action,
                     "the selector cannot contain {{...}}: the check is written into the script as it is, so a "
                     "placeholder would be filled in there");
      } else {
        b.selector_ok = true;
      }
      open_.push_back(std::move(b));
      return;
    }
    if (action == "else") return check_else(number, action);
    if (action == "repeat_end" || action == "if_end") return check_end(number, action);
    std::string names;
    for (std::string_view a : kActions) names += (names.empty() ? "" : ", ") + std::string(a);
    step_problem(number, action, "unknown action; use one of: " + names);
  }

  RawWorkflowPlan& plan_;
  std::vector<std::string> problems_;
  std::vector<std::string> declared_;
  std::vector<std::string> used_;
  PlanBlocks top_;
  std::vector<OpenBlock> open_;
  std::vector<RefusedBlock> refused_;
};

// Walks the tree depth first in plan order, giving an if's own selector before those of its
// branches.
void collect_targets(PlanBlocks& blocks, std::vector<proto::SelectorConfig*>& out) {
  for (PlanBlock& b : blocks) {
    if (auto* c = std::get_if<PlanBlock::Click>(&b.value)) out.push_back(&c->target);
    else if (auto* t = std::get_if<PlanBlock::Type>(&b.value)) out.push_back(&t->target);
    else if (auto* h = std::get_if<PlanBlock::Hover>(&b.value)) out.push_back(&h->target);
    else if (auto* r = std::get_if<PlanBlock::Repeat>(&b.value)) collect_targets(r->body, out);
    else if (auto* i = std::get_if<PlanBlock::If>(&b.value)) {
      out.push_back(&i->target);
      collect_targets(i->then_blocks, out);
      collect_targets(i->else_blocks, out);
    }
  }
}

}  // namespace

// At most 40 characters, ASCII only: "city_2" passes, "City" and "2nd" do not.
bool is_valid_parameter_name(std::string_view name) {
  if (name.empty() || name.size() > 40 || name[0] < 'a' || name[0] > 'z') return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  return true;
}

// The plan is taken by value, so the checker may move parts out of it without touching the
// caller's copy.
core::Result<ValidatedPlan, std::vector<std::string>> check_plan(RawWorkflowPlan plan) {
  return Checker(plan).run();
}

// Returns the trimmed text between each "{{" and the nearest "}}" after it, duplicates included.
// "{{ a }} {{b" gives just "a", since an unclosed opening ends the search, and "{{}}" gives an
// empty string.
std::vector<std::string> find_placeholders(std::string_view text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  for (;;) {
    const auto open = text.find("{{", at);
    if (open == std::string_view::npos) break;
    const auto close = text.find("}}", open + 2);
    if (close == std::string_view::npos) break;
    out.push_back(trimmed(text.substr(open + 2, close - open - 2)));
    at = close + 2;
  }
  return out;
}

// Counts the plain steps as written: a repeat's body counts once whatever its count, both branches
// of an if count, and the blocks themselves add nothing.
std::size_t count_plan_steps(const PlanBlocks& blocks) {
  std::size_t n = 0;
  for (const PlanBlock& b : blocks) {
    if (auto* r = std::get_if<PlanBlock::Repeat>(&b.value)) n += count_plan_steps(r->body);
    else if (auto* i = std::get_if<PlanBlock::If>(&b.value))
      n += count_plan_steps(i->then_blocks) + count_plan_steps(i->else_blocks);
    else ++n;
  }
  return n;
}

std::uint64_t expanded_step_count(const PlanBlocks& blocks) {
  std::uint64_t n = 0;
  for (const PlanBlock& b : blocks) {
    if (auto* r = std::get_if<PlanBlock::Repeat>(&b.value)) {
      // Each round costs its body plus one, and the block one more: three rounds of two clicks
      // give 3 * (1 + 2) + 1 = 10.
      n = sat_add(n, sat_add(sat_mul(r->count, sat_add(1, expanded_step_count(r->body))), 1));
    } else if (auto* i = std::get_if<PlanBlock::If>(&b.value)) {
      // Only one branch can run, so the longer one is counted, plus two for the block: branches of
      // 2 and 5 steps give 7.
      n = sat_add(n, sat_add(2, std::max(expanded_step_count(i->then_blocks), expanded_step_count(i->else_blocks))));
    } else {
      n = sat_add(n, 1);
    }
  }
  return n;
}

// The pointers lead into the plan itself, so writing through them changes it. They hold only while
// the plan lives and its block lists are not resized.
std::vector<proto::SelectorConfig*> selector_steps(ValidatedPlan& plan) {
  std::vector<proto::SelectorConfig*> out;
  collect_targets(plan.blocks, out);
  return out;
}

// Keep this list in step with the branches of check_step that demand a selector; the action is
// normalised the same way there.
bool action_takes_selector(std::string_view action) {
  const std::string a = core::ascii_lower(core::trim_white_space(action));
  return a == "type" || a == "click" || a == "hover" || a == "if_exists_start" || a == "if_missing_start";
}

proto::SelectorConfig plan_target(const RawPlanStep& step) {
  proto::SelectorConfig target{trimmed(step.selector), std::nullopt, std::nullopt};
  const std::string label = trimmed(step.label);
  // The label is optional help: one that is too long or holds a placeholder is left out without a
  // problem being reported. Length is counted in characters, not bytes, so accented text is not
  // cut short.
  if (!label.empty() && core::utf8_char_count(label) <= 80 && label.find("{{") == std::string::npos) target.semantic_anchor = label;
  return target;
}

}  // namespace brindlecrest::app::agent::plan
