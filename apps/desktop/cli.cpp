#include "desktop/cli.hpp"

#include <charconv>

#include "platform/app_paths.hpp"

namespace brindlecrest::desktop {

namespace {

core::Result<std::uint16_t, UsageError> read_port(std::string_view text) {
  unsigned value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end || value > 65535)
    return core::Err(UsageError{"--port takes a number from 0 to 65535, not '" + std::string(text) + "'"});
  return static_cast<std::uint16_t>(value);
}

}  // namespace

core::Result<CommandLine, UsageError> parse_command_line(std::span<const std::string_view> args) {
  CommandLine out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    // "--flag=value" and "--flag value" read alike.
    std::string_view name = arg;
    std::optional<std::string_view> inline_value;
    if (arg.starts_with("--")) {
      if (auto eq = arg.find('='); eq != std::string_view::npos) {
        name = arg.substr(0, eq);
        inline_value = arg.substr(eq + 1);
      }
    }
    auto value = [&]() -> core::Result<std::string_view, UsageError> {
      if (inline_value) return *inline_value;
      if (i + 1 >= args.size()) return core::Err(UsageError{std::string(name) + " needs a value"});
      return args[++i];
    };
    auto no_value = [&]() -> core::Result<void, UsageError> {
      if (inline_value) return core::Err(UsageError{std::string(name) + " takes no value"});
      return core::Ok;
    };
    if (name == "--version") {
      RETURN_IF_ERROR(no_value());
      out.action = CommandLine::Action::Version;
    } else if (name == "--help" || name == "-h") {
      RETURN_IF_ERROR(no_value());
      out.action = CommandLine::Action::Help;
    } else if (name == "--export-bindings") {
      auto v = TRY(value());
      if (v.empty()) return core::Err(UsageError{"--export-bindings needs a file"});
      out.action = CommandLine::Action::ExportBindings;
      out.bindings_file = std::filesystem::path(std::string(v));
    } else if (name == "--export-commands") {
      auto v = TRY(value());
      if (v.empty()) return core::Err(UsageError{"--export-commands needs a file"});
      out.action = CommandLine::Action::ExportCommands;
      out.bindings_file = std::filesystem::path(std::string(v));
    } else if (name == "--headless") {
      RETURN_IF_ERROR(no_value());
      out.headless = true;
    } else if (name == "--data-dir") {
      auto v = TRY(value());
      if (v.empty()) return core::Err(UsageError{"--data-dir needs a folder"});
      out.data_dir = std::filesystem::path(std::string(v));
    } else if (name == "--port") {
      out.port = TRY(read_port(TRY(value())));
    } else if (arg.starts_with("-") && arg != "-") {
      return core::Err(UsageError{"unknown option '" + std::string(arg) + "'"});
    } else {
      out.positional.emplace_back(arg);
    }
  }
  return out;
}

std::string usage_text() {
  return std::string(
             "usage: brindlecrest [--headless] [--data-dir DIR] [--port N] [--export-bindings FILE]\n"
             "                   [--export-commands FILE] [--version] [--help]\n"
             "\n"
             "  --headless       serve the interface on 127.0.0.1 instead of opening a window;\n"
             "                   the address to open is printed on standard output\n"
             "  --data-dir DIR   the data folder (default: ") +
         platform::kDataDirEnv +
         ", else the per-user data folder)\n"
         "  --port N         the port of the headless interface (0: any free port; the default is\n"
         "                   the data folder's own, so that the interface keeps its address)\n"
         "  --export-bindings FILE\n"
         "                   write the front end's TypeScript bindings to FILE and exit\n"
         "  --export-commands FILE\n"
         "                   write every command name the back end answers to FILE (JSON) and exit\n"
         "  --version        print the version and exit\n"
         "  --help           print this text and exit\n";
}

}  // namespace brindlecrest::desktop
