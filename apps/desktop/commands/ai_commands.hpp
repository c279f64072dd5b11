#pragma once

// Language-model providers and the maker's cloud models.

#include "desktop/ipc/command.hpp"

namespace brindlecrest::desktop::commands {

extern const ipc::CommandEntry kListAiProviders;
extern const ipc::CommandEntry kSaveAiProvider;
extern const ipc::CommandEntry kDeleteAiProvider;
extern const ipc::CommandEntry kSetDefaultAiProvider;
extern const ipc::CommandEntry kTestAiProviderConnection;
extern const ipc::CommandEntry kGetBrindlecrestCloudModels;
extern const ipc::CommandEntry kGetBrindlecrestCloudUsage;

}  // namespace brindlecrest::desktop::commands
