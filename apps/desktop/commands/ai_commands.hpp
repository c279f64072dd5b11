#pragma once

// Language-model providers and the maker's cloud models.

#include <optional>
#include <string>

#include <memory>

#include "app/llm/chat.hpp"
#include "app/llm/provider.hpp"
#include "desktop/ipc/command.hpp"
#include "storage/database.hpp"

namespace brindlecrest::desktop::commands {

extern const ipc::CommandEntry kListAiProviders;
extern const ipc::CommandEntry kSaveAiProvider;
extern const ipc::CommandEntry kDeleteAiProvider;
extern const ipc::CommandEntry kSetDefaultAiProvider;
extern const ipc::CommandEntry kTestAiProviderConnection;
extern const ipc::CommandEntry kGetBrindlecrestCloudModels;
extern const ipc::CommandEntry kGetBrindlecrestCloudUsage;

// The provider of an agent's model call (blocking: run it on the blocking pool). A failure is
// "AiFailure" (authentication) with "AI provider is not ready: " and the service's text.
ipc::CommandResult<app::llm::AiProvider> resolve_agent_provider(const storage::Database& db,
                                                                const std::optional<std::string>& requested);


}  // namespace brindlecrest::desktop::commands
