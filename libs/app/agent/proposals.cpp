/*
 * Turns a model's tool call into a workflow and keeps the last plan that passed the checks.
 * propose() reads the arguments, finds the saved workflow to rewrite if one is named, checks the
 * plan and only then overwrites the stored fields, so a call refused before that point leaves the
 * earlier proposal intact. It ends in publish(), which builds a workflow from the stored fields
 * without changing them. When the plan brings no name, one is derived from the user's request by
 * helpers that work on UTF-8 byte offsets and measure length in grapheme clusters.
 */
#include "app/agent/proposals.hpp"

#include <memory>

#include <fmt/format.h>
#include <unicode/ubrk.h>
#include <unicode/utext.h>

#include "app/web_address.hpp"
#include "app/agent/rewrite.hpp"
#include "app/agent/synthesis.hpp"
#include "core/crypto.hpp"
#include "core/json/value.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"

namespace brindlecrest::app::agent {
namespace {

// Byte offsets of the grapheme cluster boundaries of UTF-8 text, 0 and the end included.
std::vector<std::size_t> grapheme_boundaries(std::string_view text) {
  // Text of n clusters gives n + 1 entries, so callers take size() - 1 as the length; empty text
  // gives just {0}, a length of 0.
  std::vector<std::size_t> out{0};
  UErrorCode status = U_ZERO_ERROR;
  // ICU functions return at once when status already holds a failure, so a single status can run
  // through these calls and be tested afterwards.
  UText* ut = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
  UBreakIterator* it = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status);
  if (U_SUCCESS(status)) ubrk_setUText(it, ut, &status);
  if (U_SUCCESS(status)) {
    // The iterator reports native indexes of the UText, which for UTF-8 are byte offsets, so they
    // can be used with substr directly.
    for (int32_t b = ubrk_next(it); b != UBRK_DONE; b = ubrk_next(it)) out.push_back(static_cast<std::size_t>(b));
  } else {  // without ICU's iterator, count code points
    for (std::size_t at = 0; at < text.size();) {
      auto cp = core::decode_utf8_at(text, at);
      at += cp ? cp->length : 1;
      out.push_back(at);
    }
  }
  if (it) ubrk_close(it);
  if (ut) utext_close(ut);
  if (out.back() != text.size()) out.push_back(text.size());
  return out;
}

// The words are views into text and must not outlive it. A byte that does not decode counts as
// part of a word and is stepped over singly, which keeps the loop moving.
std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t start = std::string_view::npos;
  for (std::size_t at = 0; at < text.size();) {
    auto cp = core::decode_utf8_at(text, at);
    const std::size_t len = cp ? cp->length : 1;
    const bool space = cp && core::is_white_space(cp->value);
    if (space && start != std::string_view::npos) {
      words.push_back(text.substr(start, at - start));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = at;
    }
    at += len;
  }
  if (start != std::string_view::npos) words.push_back(text.substr(start));
  return words;
}

std::string join(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& w : words) out += (out.empty() ? "" : " ") + w;
  return out;
}

// A web address inside a word reduced to its host: "(https://a.example/x?y)," gives "(a.example),".
std::string shorten_address_word(std::string_view word) {
  // Lowering ASCII letters keeps the byte length, so an offset found in lower also fits word,
  // whose original spelling is parsed and returned.
  const std::string lower = core::ascii_lower(word);
  std::size_t at = lower.find("https://");
  if (at == std::string::npos) at = lower.find("http://");
  if (at == std::string::npos) return std::string(word);
  // Closing punctuation is kept out of the parsed address and put back behind the host; a word
  // whose address does not parse is returned whole.
  std::size_t end = word.size();
  while (end > at && std::string_view("!,.;?:)]}").find(word[end - 1]) != std::string_view::npos) --end;
  auto url = parse_web_url(word.substr(at, end - at));
  if (!url || url->host.empty()) return std::string(word);
  return std::string(word.substr(0, at)) + url->host + std::string(word.substr(end));
}

bool is_name_trim(char32_t c) {
  return core::is_white_space(c) || c == '!' || c == ',' || c == '.' || c == ':' || c == ';' || c == '?';
}

}  // namespace

// Addresses are shortened before the clause is looked for; otherwise a "?" or "," inside a URL's
// path or query would end the name there.
std::optional<std::string> workflow_name_from_request(std::string_view request) {
  std::vector<std::string> words;
  for (std::string_view w : split_white_space(request)) words.push_back(shorten_address_word(w));
  const std::string text = join(words);

  std::size_t clause_end = text.size();
  for (std::size_t at = 0; at < text.size();) {
    auto cp = core::decode_utf8_at(text, at);
    const std::size_t len = cp ? cp->length : 1;
    // An undecodable byte is treated as U+FFFD, which matches none of the clause marks.
    const char32_t c = cp ? cp->value : 0xFFFD;
    if (c == '.') {
      // A full stop counts only at the end of the text or before white space: in "Open a.example.
      // Log in" the dot inside the host is passed over and the clause is "Open a.example".
      auto next = core::decode_utf8_at(text, at + len);
      if (at + len >= text.size() || (next && core::is_white_space(next->value))) {
        clause_end = at;
        break;
      }
    } else if (c == '\n' || c == '!' || c == ',' || c == ';' || c == '?') {
      clause_end = at;
      break;
    }
    at += len;
  }
  std::string_view clause = std::string_view(text).substr(0, clause_end);
  // A colon does not end a clause but is trimmed at the edges, so "Task: log in:" becomes "Task:
  // log in".
  while (!clause.empty()) {
    auto cp = core::decode_utf8_at(clause, 0);
    if (!cp || !is_name_trim(cp->value)) break;
    clause.remove_prefix(cp->length);
  }
  while (!clause.empty()) {
    auto cp = core::decode_utf8_before(clause, clause.size());
    if (!cp || !is_name_trim(cp->value)) break;
    clause.remove_suffix(cp->length);
  }
  std::vector<std::string> pieces;
  for (std::string_view w : split_white_space(clause)) pieces.emplace_back(w);
  const std::string name = join(pieces);
  if (name.empty()) return std::nullopt;

  const std::vector<std::size_t> bounds = grapheme_boundaries(name);
  const std::size_t clusters = bounds.size() - 1;
  if (clusters <= 48) return name;
  // bounds[47] is the byte offset after 47 clusters, which leaves the 48th place for the ellipsis.
  // If the last blank in head follows 40 clusters, the cut moves back to it; if it follows only
  // 10, head keeps its 47 clusters and a word may be split.
  std::string_view head = std::string_view(name).substr(0, bounds[47]);
  if (const auto blank = head.rfind(' '); blank != std::string_view::npos) {
    const std::string_view before = head.substr(0, blank);
    if (grapheme_boundaries(before).size() - 1 >= 24) head = before;
  }
  return std::string(head) + "\xE2\x80\xA6";
}

WorkflowProposal::WorkflowProposal(std::string workflow_id, std::optional<std::string> request_text,
                                   std::uint8_t language)
    : workflow_id_(std::move(workflow_id)), request_text_(std::move(request_text)), language_(language) {}

std::string WorkflowProposal::new_workflow_id() { return "wf-agent-" + core::random_uuid_v4(); }

core::Result<ProposalResult, AgentError> WorkflowProposal::propose(
    const llm::ToolCall& call, const std::map<std::string, proto::WorkflowDefinition, std::less<>>& read) {
  auto raw = read_tool_arguments<RawWorkflowPlan>(call.arguments);
  if (!raw) return core::Err(AgentError::bad_answer(bad_arguments_text(call.name, raw.error())));
  // Beside the plan, read on its own: the plan's reader (shared with the one-shot draft) keeps its form.
  std::optional<std::string> rewrite_id;
  // A missing or blank workflow_id means a new workflow; otherwise the id is trimmed before the
  // lookup, so " wf-1 " finds "wf-1".
  if (auto args = core::json::parse(call.arguments))
    if (auto id = args->get_string("workflow_id"); id && !core::is_blank(*id))
      rewrite_id = std::string(core::trim_white_space(*id));
  std::optional<proto::WorkflowDefinition> rewrites;
  if (rewrite_id) {
    const auto found = read.find(*rewrite_id);
    if (found == read.end())
      return ProposalResult{"ERROR: workflow_id must name a saved workflow you read with read_workflow in this "
                            "conversation; read it first, or leave workflow_id out for a new workflow",
                            std::nullopt};
    // A copy, so the stored proposal does not depend on the caller's map after this call.
    rewrites = found->second;
  }
  auto checked = plan::check_plan(std::move(*raw));
  if (!checked) {
    std::string text = "ERROR: the plan was rejected:";
    for (const std::string& p : checked.error()) text += "\n- " + p;
    return ProposalResult{std::move(text), std::nullopt};
  }
  // The counts are taken before the moves below empty the checked plan.
  std::string text = fmt::format("The workflow now has {} steps and {} parameters.",
                                 plan::count_plan_steps(checked->blocks), checked->parameters.size());
  name_ = std::move(checked->name);
  description_ = std::move(checked->description);
  parameters_ = std::move(checked->parameters);
  steps_ = std::move(checked->blocks);
  // Assigned even when empty: a plan without workflow_id that follows a rewrite makes the proposal
  // a new workflow again.
  rewrites_ = std::move(rewrites);
  auto workflow = publish();
  if (!workflow) return core::Err(std::move(workflow.error()));
  return ProposalResult{std::move(text), std::move(*workflow)};
}

core::Result<proto::WorkflowDefinition, AgentError> WorkflowProposal::publish() const {
  std::string name;
  // The request is consulted only when the plan gave no name at all; a stored but empty name goes
  // straight to the default for the language.
  if (name_) name = *name_;
  else if (request_text_) name = workflow_name_from_request(*request_text_).value_or("");
  if (name.empty()) name = language_ == 1 ? "Quy trình của trợ lý" : "Agent workflow";
  const plan::ValidatedPlan p{std::move(name), description_, parameters_, steps_};
  auto wf = plan::synthesize_workflow(p, plan::kAgentAuthor);
  if (!wf) return core::Err(AgentError::from_run(std::move(wf.error())));
  wf->id = proto::WorkflowId(workflow_id_);
  if (rewrites_) carry_over(*rewrites_, *wf);
  // Comes last, after the id is set and a rewrite has carried over its parts, so that later
  // changes cannot leave the checksum behind.
  wf->update_checksum();
  return std::move(*wf);
}

}  // namespace brindlecrest::app::agent
