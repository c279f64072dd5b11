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

}  // namespace brindlecrest::desktop::bindings
