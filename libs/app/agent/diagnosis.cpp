/*
 * Holds the rule side of failure diagnosis: one table of texts per category, and ordered keyword
 * groups that map an error text to a category. classify_failure lower-cases the error, takes the
 * first group with a matching keyword and fills the diagnosis from the table. The same table
 * supplies the category names offered in the model's tool schema and those parse_category accepts
 * back, so the two stay in step.
 */
#include "app/agent/diagnosis.hpp"

#include <vector>

#include <unicode/ustring.h>

#include "core/crypto.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"

namespace brindlecrest::app::agent::diagnose {
namespace {

// One row per category. The wire text is what parse_category compares with lower-cased input, so
// it must itself be lower case.
struct CategoryTexts {
  FailureCategory category;
  std::string_view wire;
  std::string_view description;
  std::string_view cause;
  std::string_view suggestion;
};

// Rows must stand in the order of the FailureCategory enumerators, because texts_of uses the
// enumerator's value as the index: Timeout is 1 and reads the second row. A new category needs its
// row at the matching position, and its name in the header's Enum table as well.
constexpr CategoryTexts kTexts[] = {
    {FailureCategory::ElementNotFound, "element_not_found", "The step's element was not on the page.",
     "The step could not find its element on the page.",
     "Open the profile, check that the page is the one the step expects, and re-pick the element with the inspector. "
     "If the page loads slowly, add a wait before this step."},
    {FailureCategory::Timeout, "timeout", "Something took longer than the step allows.",
     "The step did not finish within its time limit.",
     "Raise the step's timeout or add a wait for the page to settle before it."},
    {FailureCategory::Navigation, "navigation", "The page could not be opened.", "The page could not be opened.",
     "Check the address of the step and that the site is reachable from this profile's proxy."},
    {FailureCategory::Network, "network", "The connection or the proxy failed.",
     "The connection failed, most likely at the profile's proxy.",
     "Test the proxy of this profile in the proxy manager and try again."},
    {FailureCategory::Blocked, "blocked",
     "The site stopped the automation (captcha, challenge, rate limit, sign-in wall).",
     "The site stopped the automation with a challenge or a limit.",
     "Open the profile and pass the check by hand, then slow the workflow down or space the runs out."},
    {FailureCategory::BrowserGone, "browser_gone", "The profile's browser is closed or unreachable.",
     "The profile's browser was closed or could not be reached.", "Start the profile again and re-run the workflow."},
    {FailureCategory::Workflow, "workflow",
     "The workflow itself is wrong (missing parameter, denied capability, bad graph).",
     "The workflow itself was refused before or while running.",
     "Open the workflow, fill in every required parameter and check its steps with the analysis."},
    {FailureCategory::Unknown, "unknown", "",
     "The run failed for a reason the application's rules do not recognise.",
     "Read the error text of the failed step in the run details."},
};

// No bounds check: a value outside the enumerators would read past the table.
const CategoryTexts& texts_of(FailureCategory c) { return kTexts[static_cast<std::size_t>(c)]; }

struct KeywordGroup {
  FailureCategory category;
  // Searched as plain substrings of lower-cased text, so an entry with a capital letter could
  // never match. Stems work too: "navigat" covers both "navigate" and "navigation".
  std::vector<std::string_view> keywords;
};

// The order decides overlaps: "selector ... timeout" is an element failure, net::ERR_TIMED_OUT a
// network one.
const KeywordGroup kGroups[] = {
    {FailureCategory::Blocked,
     {"captcha", "challenge", "turnstile", "cloudflare", "rate limit", "too many requests", "access denied",
      "http 403", "http 429"}},
    {FailureCategory::ElementNotFound,
     {"target not found", "element not found", "no element", "not found on page", "could not find",
      "requires a target element", "selector"}},
    {FailureCategory::BrowserGone,
     {"profile is not running", "not running", "debug endpoint", "connection closed", "websocket", "target closed",
      "session closed", "browser has disconnected"}},
    {FailureCategory::Network,
     {"err_proxy", "proxy", "err_tunnel", "err_internet_disconnected", "err_connection", "err_name_not_resolved",
      "err_timed_out", "dns", "net::"}},
    {FailureCategory::Timeout, {"timeout", "timed out", "deadline"}},
    {FailureCategory::Navigation, {"navigat", "invalid url", "err_aborted", "page.navigate"}},
    {FailureCategory::Workflow,
     {"capability", "permission denied", "parameter", "validation", "compilation", "invalid graph", "policy"}},
};

// Full Unicode lower-casing (special forms included, no locale tailoring).
std::string unicode_lower(std::string_view text) {
  // ICU's strict conversion fails on malformed UTF-8, so the text first goes through the lossy
  // conversion. Should a later step fail all the same, the function falls back to ASCII
  // lower-casing of the original text instead of reporting an error.
  const std::string clean = core::utf8_lossy(text);
  UErrorCode status = U_ZERO_ERROR;
  int32_t len16 = 0;
  // This call only measures: with no buffer it stores the needed UTF-16 length and sets a
  // buffer-overflow status for any non-empty text. That status is expected and must be reset,
  // since ICU functions do nothing when entered with a failure status.
  u_strFromUTF8(nullptr, 0, &len16, clean.data(), static_cast<int32_t>(clean.size()), &status);
  status = U_ZERO_ERROR;
  std::u16string utf16(static_cast<std::size_t>(len16), u'\0');
  u_strFromUTF8(utf16.data(), len16, nullptr, clean.data(), static_cast<int32_t>(clean.size()), &status);
  if (U_FAILURE(status)) return core::ascii_lower(text);
  std::u16string lower(utf16.size() * 3 + 1, u'\0');
  status = U_ZERO_ERROR;
  // The empty locale name selects root rules, so the result does not change with the system
  // language, as it would for the Turkish I.
  const int32_t n = u_strToLower(lower.data(), static_cast<int32_t>(lower.size()), utf16.data(),
                                 static_cast<int32_t>(utf16.size()), "", &status);
  if (U_FAILURE(status)) return core::ascii_lower(text);
  // A UTF-16 unit needs at most three UTF-8 bytes, and a surrogate pair needs four for its two
  // units. Ten units therefore get 31 bytes including the terminator, and the string is cut to the
  // written length below.
  std::string out(static_cast<std::size_t>(n) * 3 + 1, '\0');
  int32_t written = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &written, lower.data(), n, &status);
  if (U_FAILURE(status)) return core::ascii_lower(text);
  out.resize(static_cast<std::size_t>(written));
  return out;
}

core::json::Value string_prop(std::string_view description) {
  return core::json::Value::object({{"type", "string"}, {"description", description}});
}

}  // namespace

// These views point at string literals in the table and stay valid for the life of the program.
std::string_view category_wire_name(FailureCategory c) { return texts_of(c).wire; }
std::string_view category_description(FailureCategory c) { return texts_of(c).description; }
std::string_view cause_text(FailureCategory c) { return texts_of(c).cause; }
std::string_view suggestion_text(FailureCategory c) { return texts_of(c).suggestion; }

// Unknown comes back both for the word "unknown" and for text that matches no row, so callers
// cannot tell the two apart.
FailureCategory parse_category(std::string_view text) {
  const std::string key = core::ascii_lower(core::trim_white_space(text));
  for (const CategoryTexts& t : kTexts)
    if (t.wire == key) return t.category;
  return FailureCategory::Unknown;
}

// The first group with a hit wins, whatever matches later. "Navigation timeout of 30000 ms
// exceeded" contains keywords of both Timeout and Navigation and becomes Timeout, because that
// group is tested earlier.
FailureCategory classify_error_text(std::string_view error) {
  const std::string lower = unicode_lower(error);
  for (const KeywordGroup& g : kGroups)
    for (std::string_view k : g.keywords)
      if (lower.find(k) != std::string::npos) return g.category;
  return FailureCategory::Unknown;
}

Diagnosis classify_failure(const DiagnosisInput& input) {
  Diagnosis d;
  d.category = classify_error_text(input.error);
  d.cause = std::string(cause_text(d.category));
  d.suggestion = std::string(suggestion_text(d.category));
  // An empty node_id means the failure is not tied to a step.
  d.node_id = input.failed_step_id.value_or("");
  d.confidence = d.category == FailureCategory::Unknown ? 20 : 55;
  return d;
}

llm::ToolDefinition report_diagnosis_tool() {
  using core::json::Value;
  Value names = Value::empty_array();
  // Taken from the table, so each name offered to the model is one parse_category can read.
  for (const CategoryTexts& t : kTexts) names.push_back(Value(t.wire));
  Value properties = Value::object({
      {"category", Value::object({{"type", "string"}, {"enum", std::move(names)}})},
      {"cause", string_prop("What happened, in one or two sentences, from the evidence given")},
      {"suggestion", string_prop("The concrete change to the workflow or the setup")},
      {"element_ref", string_prop("If the failed step should target an element of the current page, its ref (for "
                                  "example e7); otherwise an empty string")},
      {"confidence", Value::object({{"type", "integer"}, {"description", "0 to 100"}})},
  });
  // All five properties are required, element_ref included, which is why its description asks for
  // an empty string when there is no element to name.
  return {std::string(kReportDiagnosisTool), "Report why the run failed.",
          Value::object({{"type", "object"},
                         {"properties", std::move(properties)},
                         {"required", Value::array({"category", "cause", "suggestion", "element_ref", "confidence"})},
                         {"additionalProperties", false}}),
          false};
}

// Dropping the dashes leaves 32 digits, of which the first 16 are kept: "550e8400-e29b-41d4-..."
// gives "550e8400e29b41d4". The thirteenth digit is the fixed UUID version, so 60 bits are random.
std::string short_id() {
  std::string hex;
  for (char c : core::random_uuid_v4())
    if (c != '-') hex += c;
  return hex.substr(0, 16);
}

}  // namespace brindlecrest::app::agent::diagnose
