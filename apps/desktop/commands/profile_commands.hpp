#pragma once

// Profiles: listing, editing, import and export, groups, clones and their browser windows.

#include "desktop/ipc/command.hpp"

namespace brindlecrest::desktop::commands {

extern const ipc::CommandEntry kListProfiles;
extern const ipc::CommandEntry kGetProfile;
extern const ipc::CommandEntry kCreateProfile;
extern const ipc::CommandEntry kUpdateProfile;
extern const ipc::CommandEntry kDeleteProfiles;
extern const ipc::CommandEntry kBatchImportProfiles;
extern const ipc::CommandEntry kParseXlsxTable;
extern const ipc::CommandEntry kExportProfilesCsv;
extern const ipc::CommandEntry kBatchAssignGroup;
extern const ipc::CommandEntry kBatchCloneProfiles;
extern const ipc::CommandEntry kFocusProfileWindow;
extern const ipc::CommandEntry kTileBrowserWindows;

}  // namespace brindlecrest::desktop::commands
