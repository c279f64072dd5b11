#include "desktop/commands/state_services.hpp"

#include "desktop/shell/application.hpp"

namespace brindlecrest::desktop::commands {

const AppServices& services_of(const ipc::CommandContext& ctx) { return *ctx.services; }

services::EmitEvent events_of(const ipc::CommandContext& ctx) {
  ipc::EventSink* sink = ctx.app;
  if (!sink) return {};
  return [sink](std::string_view event, std::string payload) { sink->emit(event, std::move(payload)); };
}

}  // namespace brindlecrest::desktop::commands
