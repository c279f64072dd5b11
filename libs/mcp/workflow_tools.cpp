/*
 * Answers tool calls about stored workflows and their runs by reading and writing through
 * `app::RunService` and turning the results into JSON. A handler checks its arguments first and
 * returns early with a failure text when one is missing or a service call fails, so a later step
 * can rely on the earlier ones. Answers that carry stored documents or step outputs leave through
 * `answer_untrusted` with a source label. A run's events are read in pages: each read passes the
 * last sequence seen as a cursor, and a walk stops at its own limit or when the store reports
 * nothing more.
 */
#include "mcp/workflow_tools.hpp"

#include <chrono>
#include <map>
#include <optional>

#include "app/desktop_runs.hpp"
#include "core/time.hpp"
#include "mcp/args.hpp"
#include "mcp/fence.hpp"
#include "mcp/protocol.hpp"
#include "mcp/run_tools.hpp"
#include "platform/path_component.hpp"
#include "proto/codec/step_outcome_json.hpp"
#include "proto/codec/workflow_json.hpp"
#include "storage/run_event.hpp"

namespace brindlecrest::mcp::tools {

namespace json = core::json;

namespace {

// The ceiling of `events_count` in `run_result`, not a page size: a run with 120 events is
// reported with 50.
constexpr std::uint32_t kRunEventsRead = 50;
// Entries read at a time when a journal is walked; the store also ends a page at its byte bound.
constexpr std::uint32_t kRunEventsPage = 100;

json::Value metadata_value(const app::WorkflowMetadata& m) {
  return json::Value::object({{"name", m.name},
                              {"description", m.description},
                              {"author", m.author},
                              {"created_at", m.created_at},
                              {"updated_at", m.updated_at}});
}

}  // namespace

// The hash is the one stored beside the definition. It is not computed again here, unlike in
// `workflow_validate`, which has only the document it was sent.
json::Value workflow_document(const app::StoredWorkflow& stored) {
  return json::Value::object({{"workflow", proto::codec::workflow_to_value(stored.definition)},
                              {"metadata", metadata_value(stored.metadata)},
                              {"content_hash", stored.content_hash}});
}

json::Value run_summary_value(const app::RunSummary& s, const std::filesystem::path& data_dir) {
  // Only a desktop executes runs, and one that starts marks those an earlier one left.
  const bool unfinished = s.status == "Created" || s.status == "Running";
  // The desktop is asked about only when the status is one of the two unfinished ones; any other
  // status passes through as stored. The stored summary is not changed: a "Running" run with no
  // desktop listening is merely reported as "Interrupted", with the reason under `interrupted`.
  const bool gone = unfinished && !app::desktop_runs::desktop_listens(data_dir);
  json::Value out = json::Value::object({{"run_id", s.run_id},
                                         {"workflow_id", s.workflow_id},
                                         {"status", gone ? std::string("Interrupted") : s.status},
                                         {"created_at", s.created_at},
                                         {"updated_at", s.updated_at}});
  if (s.workflow_name) out.set("workflow_name", *s.workflow_name);
  if (gone) out.set("interrupted", desktop_not_running_message(data_dir));
  return out;
}

// Carries only id, name and hash for each workflow; the full definition comes from `workflow_get`.
// The entries go through `fit_list` before they are wrapped. One failed read fails the whole call.
ToolOutcome workflow_list(const app::RunService& runs) {
  auto all = runs.list_workflows();
  if (!all) return fail(all.error().display());
  std::vector<json::Value> list;
  list.reserve(all->size());
  for (const auto& w : *all)
    list.push_back(json::Value::object(
        {{"id", w.definition.id.text()}, {"name", w.metadata.name}, {"content_hash", w.content_hash}}));
  return answer_untrusted(list_document("workflows", fit_list(std::move(list))), "stored workflows");
}

ToolOutcome workflow_get(const app::RunService& runs, const json::Object& args) {
  auto id = required_id(args, "workflow_id");
  if (!id) return core::Err(id.error());
  auto stored = runs.get_workflow(*id);
  if (!stored) return fail(stored.error().display());
  return answer_untrusted(workflow_document(*stored), "stored workflow " + *id);
}

// Decodes the document, checks its id as a path component, then adds it. Nothing is stored until
// both checks have passed.
ToolOutcome workflow_create(const app::RunService& runs, const json::Object& args) {
  auto value = required_value(args, "workflow");
  if (!value) return core::Err(value.error());
  auto definition = proto::codec::workflow_from_value(**value);
  if (!definition) return fail("Invalid workflow: " + definition.error().display());
  // The identifier becomes a stored key and a run's folder name later on.
  if (auto ok = platform::validate_path_component(definition->id.text(), "workflow_id"); !ok)
    return fail("Artifact sandbox violation: " + ok.error().display());
  app::WorkflowMetadata meta;
  meta.name = str_or(args, "name", "Workflow");
  meta.description = str_or(args, "description", "");
  meta.author = "MCP";
  meta.created_at = core::rfc3339_utc(std::chrono::system_clock::now());
  meta.updated_at = core::rfc3339_utc(std::chrono::system_clock::now());
  // Copied before the definition is moved into `add_workflow`, because the message for a duplicate
  // id still needs it.
  const std::string id = definition->id.text();
  // Saved as the tool server's: its runs get the restricted grant until the user saves it. A
  // stored id is never written over: it may be the user's own workflow, or one that is running.
  auto added = runs.add_workflow(std::move(*definition), meta, app::WorkflowOrigin::ToolServer);
  // Two layers to unwrap: the outer one fails when the store does, the inner one is empty when the
  // id is already taken. Both must be checked before `**added` is read.
  if (!added) return fail(added.error().display());
  if (!*added) return fail("Workflow '" + id + "' already exists: give the new workflow an id of its own");
  const app::StoredWorkflow& saved = **added;
  return answer(json::Value::object(
      {{"status", "saved"}, {"workflow_id", saved.definition.id.text()}, {"content_hash", saved.content_hash}}));
}

// Takes the document itself and stores nothing. A document that does not decode is a tool failure,
// while one that decodes but breaks a workflow rule is a normal answer with `valid` false, so the
// caller still gets the hash and the counts. `errors` holds at most one entry, the error
// `validate` returned.
ToolOutcome workflow_validate(const json::Object& args) {
  auto value = required_value(args, "workflow");
  if (!value) return core::Err(value.error());
  auto definition = proto::codec::workflow_from_value(**value);
  if (!definition) return fail("Invalid workflow schema: " + definition.error().display());
  json::Value errors = json::Value::empty_array();
  auto checked = definition->validate();
  if (!checked) errors.push_back(checked.error().display());
  return answer(json::Value::object({{"valid", bool(checked)},
                                     {"errors", std::move(errors)},
                                     {"workflow_id", definition->id.text()},
                                     {"content_hash", definition->content_hash()},
                                     {"node_count", static_cast<std::uint64_t>(definition->nodes.size())},
                                     {"edge_count", static_cast<std::uint64_t>(definition->edges.size())}}));
}

// Works on a stored workflow by its id, not on a document in the arguments, so a new one has to be
// created first.
ToolOutcome workflow_compile(const app::RunService& runs, const json::Object& args) {
  auto id = required_id(args, "workflow_id");
  if (!id) return core::Err(id.error());
  // The grant its runs would get: a workflow an assistant stored does not evaluate scripts.
  auto compiled = runs.validate_workflow(*id);
  if (!compiled) return fail(compiled.error().display());
  return answer(json::Value::object(
      {{"status", "compiled"},
       {"step_count", static_cast<std::uint64_t>(compiled->compiled.order.size())},
       {"root_hash", compiled->manifest.root_workflow.content_hash.text()},
       {"dependencies_count", static_cast<std::uint64_t>(compiled->manifest.dependencies.size())}}));
}

ToolOutcome run_status(const app::RunService& runs, const json::Object& args, const std::filesystem::path& data_dir) {
  auto id = required_id(args, "run_id");
  if (!id) return core::Err(id.error());
  auto summary = runs.get_run_summary(*id);
  if (!summary) return fail(summary.error().display());
  return answer(run_summary_value(*summary, data_dir));
}

// Walks the journal from its start and adds one entry for each completion event, in journal order;
// a step that completes twice appears twice. `truncated` is set only when a further completed step
// was found that did not fit: with a limit of 2, two completed steps give false and a third gives
// true.
app::RunResult<json::Value> run_steps_value(const app::RunService& runs, std::string_view run_id, std::size_t limit) {
  namespace rp = storage::run_payload;
  json::Value steps = json::Value::empty_array();
  std::map<std::string, std::string, std::less<>> kinds;  // step id -> the kind its last start named
  // step id -> the step as the run started it (the run's own workflow first where a called one
  // shares an id); a run of an older build kept none, and its workflow as stored now is read.
  std::map<std::string, app::RunStep, std::less<>> kept;
  // The kept steps are read at the first completion event, so a run without one costs no extra
  // read. The flag is set before the reading, so a failed read is not repeated for each step;
  // labels are then null.
  bool read_kept = false;
  auto step_of = [&](const storage::RunEvent& e, std::string_view step_id) -> const app::RunStep* {
    if (!read_kept) {
      read_kept = true;
      auto summary = runs.get_run_summary(run_id);
      if (summary && summary->steps) {
        // `try_emplace` leaves an existing entry alone, so the first step with an id wins.
        for (auto& step : *summary->steps) kept.try_emplace(step.step_id, std::move(step));
      } else if (auto stored = runs.get_workflow(e.workflow_id)) {
        for (auto& step : app::run_steps_of({stored->definition})) kept.try_emplace(step.step_id, std::move(step));
      }
    }
    // The pointer stays valid because the map is filled once and not changed afterwards.
    const auto found = kept.find(step_id);
    return found == kept.end() ? nullptr : &found->second;
  };
  bool truncated = false;
  std::size_t bytes = 0;
  std::int64_t after = 0;
  // Page by page: only the steps an answer can carry are kept, never the whole journal.
  while (!truncated) {
    auto page = runs.get_run_events(run_id, after, kRunEventsPage);
    if (!page) return core::Err(std::move(page).error());
    for (const auto& e : page->events) {
      if (const auto* started = std::get_if<rp::StepStarted>(&e.payload.value)) {
        // Kept across pages, since a step may start on one page and complete on a later one. A
        // repeated start replaces the kind.
        kinds.insert_or_assign(started->step_id, started->node_type);
      } else if (const auto* done = std::get_if<rp::StepCompleted>(&e.payload.value)) {
        const auto kind = kinds.find(done->step_id);
        const app::RunStep* as_run = step_of(e, done->step_id);
        // A step passed by never started: its kind is the one it was kept with.
        std::string node_type = kind != kinds.end() ? kind->second : as_run ? as_run->node_type : std::string();
        json::Value step = json::Value::object(
            {{"step_id", done->step_id},
             {"label", as_run && as_run->label ? json::Value(*as_run->label) : json::Value()},
             {"node_type", std::move(node_type)},
             {"duration_ms", done->duration_ms},
             {"outcome", done->outcome ? proto::codec::step_outcome_to_value(*done->outcome) : json::Value()}});
        // The size is added before the check, so the step that crosses the bound is itself left
        // out. The sum covers the steps alone, without the commas and the object around them.
        bytes += json::write_compact(step).size();
        if (steps.array_items().size() >= limit || bytes > kMaxFencedChars) {
          truncated = true;
          // Leaves only the loop over this page; the outer loop then ends on `truncated`.
          break;
        }
        steps.push_back(std::move(step));
      }
    }
    if (page->events.empty() || !page->has_more) break;
    const auto last = static_cast<std::int64_t>(page->events.back().sequence);
    // A cursor that did not move forward would fetch the same page for ever, so the walk ends
    // here.
    if (last <= after) break;
    after = last;
  }
  return json::Value::object({{"steps", std::move(steps)}, {"truncated", truncated}});
}

// Returns the longest start of the journal that stays within both `count` events and `max_bytes`
// of serialized payload. Reaching a bound is not an error and is not reported. If the first
// payload alone is over the bound, the result is empty.
app::RunResult<std::vector<storage::RunEvent>> first_run_events(const app::RunService& runs, std::string_view run_id,
                                                                std::size_t count, std::size_t max_bytes) {
  std::vector<storage::RunEvent> out;
  std::size_t bytes = 0;
  std::int64_t after = 0;
  while (out.size() < count) {
    // Asks only for what is still missing, so `out` does not grow past `count` as long as a page
    // keeps to the size asked for.
    auto page = runs.get_run_events(run_id, after, static_cast<std::uint32_t>(count - out.size()));
    if (!page) return core::Err(std::move(page).error());
    for (auto& e : page->events) {
      bytes += e.payload.serialize().size();
      if (bytes > max_bytes) return out;
      out.push_back(std::move(e));
    }
    if (page->events.empty() || !page->has_more) break;
    // Read from `out` because the page's events have been moved from. `out` cannot be empty here:
    // the page held at least one event and all of them were appended.
    const auto last = static_cast<std::int64_t>(out.back().sequence);
    if (last <= after) break;
    after = last;
  }
  return out;
}

ToolOutcome run_result(const app::RunService& runs, const json::Object& args, const std::filesystem::path& data_dir) {
  auto id = required_id(args, "run_id");
  if (!id) return core::Err(id.error());
  auto summary = runs.get_run_summary(*id);
  if (!summary) return fail(summary.error().display());
  // Counted a page at a time, as many as are read for the count.
  std::size_t events_count = 0;
  // The cursor moves at the end of the body. The loop ends because a page that does not break it
  // adds at least one event: after a page of 30, the next read asks for 20.
  for (std::int64_t after = 0; events_count < kRunEventsRead;) {
    auto page = runs.get_run_events(*id, after, static_cast<std::uint32_t>(kRunEventsRead - events_count));
    if (!page) return fail(page.error().display());
    events_count += page->events.size();
    if (page->events.empty() || !page->has_more) break;
    after = static_cast<std::int64_t>(page->events.back().sequence);
  }
  auto artifacts = runs.list_artifacts(*id);
  if (!artifacts) return fail(artifacts.error().display());
  // Walks the journal again from its start, apart from the count above, so the steps are not held
  // to the 50 events counted there. `run_steps_value` sets both `steps` and `truncated` in every
  // successful result, which is why the lookups below are dereferenced unchecked; renaming either
  // there must be matched here.
  auto steps = run_steps_value(runs, *id);
  if (!steps) return fail(steps.error().display());
  // The steps' outputs are what pages answered: untrusted for the assistant.
  return answer_untrusted(json::Value::object({{"summary", run_summary_value(*summary, data_dir)},
                                               {"events_count", static_cast<std::uint64_t>(events_count)},
                                               {"artifacts_count", static_cast<std::uint64_t>(artifacts->size())},
                                               {"steps", std::move(*steps->find("steps"))},
                                               {"steps_truncated", std::move(*steps->find("truncated"))}}),
                          "workflow run " + *id);
}

// Succeeds for any suite name: the name is only echoed, with "tier1" as the default.
ToolOutcome diagnostics(const json::Object& args) {
  // Nothing is measured here, so nothing is reported as passed.
  return answer(json::Value::object(
      {{"suite", str_or(args, "suite", "tier1")},
       {"status", "not_run"},
       {"message", "The tool server inspects no browser: fingerprint diagnostics are not run from here."}}));
}

}  // namespace brindlecrest::mcp::tools
