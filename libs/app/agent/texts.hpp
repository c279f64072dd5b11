#pragma once

// Texts for people about the agent's steps, in English or Vietnamese, and the checks of
// element references and parameter placeholders the page tools make.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/agent/turn_error.hpp"
#include "browser/page_snapshot/page_snapshot.hpp"
#include "core/result.hpp"

namespace brindlecrest::app::agent::session {

inline constexpr std::string_view kBadPlaceholder =
    "ERROR: placeholders must look like {{parameters.name}}, with a name of lowercase letters, digits and underscores "
    "that starts with a letter";

std::string element_display_name(const browser::page_snapshot::SnapshotElement& element);
std::string element_description(const browser::page_snapshot::SnapshotElement& element, bool vietnamese);
bool is_parameter_name(std::string_view text);
std::optional<std::string> placeholder_name(std::string_view text);
// The parameter names in a typed text in order, each once; or the error text for the model.
core::Result<std::vector<std::string>, std::string> parameter_names_in(std::string_view text);
std::string typed_value_text(std::string_view text, std::string_view parameter_label, bool vietnamese);
std::string hide_placeholders(std::string_view text, bool vietnamese);
std::string first_line(std::string_view text);
std::string browser_error_detail(std::string_view step_text, std::string_view error_text, bool vietnamese);
std::string outcome_text(std::string_view step_text, std::string_view result, bool vietnamese);
// The shortest decimal form that reads back to the same number: 300, -120.5.
std::string shortest_number(double v);
AgentTurnErrorKind classify_llm_error(const llm::LlmError& error);
// The language the agent answers in: "vi" gives "Vietnamese", "en" or nothing "English" (any
// case, blanks ignored); another code is passed on trimmed, cut to 40 characters.
std::string agent_language_name(std::string_view code);

}  // namespace brindlecrest::app::agent::session
