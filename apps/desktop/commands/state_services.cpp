#include "desktop/commands/state_services.hpp"

#include "desktop/shell/application.hpp"

namespace brindlecrest::desktop::commands {

const AppServices& services_of(const ipc::CommandContext& ctx) { return *ctx.services; }

services::EmitEvent events_of(const ipc::CommandContext& ctx) {
  ipc::EventSink* sink = ctx.app;
  if (!sink) return {};
  return [sink](std::string_view event, std::string payload) { sink->emit(event, std::move(payload)); };
}

dto::AppErrorDto page_error_dto(const services::ProfilePageError& error) {
  using Kind = services::ProfilePageError::Kind;
  switch (error.kind) {
    case Kind::Conflict:
      return dto::AppErrorDto::conflict(error.text);
    case Kind::NotFound:
      return dto::AppErrorDto::not_found(error.text);
    case Kind::Internal:
      break;
  }
  return dto::AppErrorDto::internal(error.text);
}

}  // namespace brindlecrest::desktop::commands
