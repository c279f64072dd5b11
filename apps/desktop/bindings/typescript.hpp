#pragma once

#include <filesystem>
#include <string>

#include "core/result.hpp"
#include "desktop/bindings/signatures.hpp"

namespace brindlecrest::desktop::bindings {

// The TypeScript module of the front end: one async wrapper per command resolving to
// {status: "ok", data} or {status: "error", error}, one entry per typed event, and every named
// type of the collection. Fails when two different types carry one name.
core::Result<std::string, BindingsError> typescript_bindings(const Bindings& bindings);

// Builds the application's bindings and writes them to `path` (atomically).
core::Result<void, BindingsError> export_bindings(const std::filesystem::path& path);

// Every command name the back end answers, as JSON: {"commands": the table's, in declaration
// order, "shell": the built-in ones every window shell answers, in name order}. Written to `path`
// (atomically), so that the front end's calls can be checked against it.
std::string command_names_json();
core::Result<void, BindingsError> export_command_names(const std::filesystem::path& path);

}  // namespace brindlecrest::desktop::bindings
