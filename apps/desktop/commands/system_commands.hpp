#pragma once

// Settings, system figures and logs, the chunk store, telemetry consent, the tray texts and the safety gate's question.

#include "desktop/ipc/command.hpp"

namespace brindlecrest::desktop::commands {

extern const ipc::CommandEntry kGetSystemMetrics;
extern const ipc::CommandEntry kLogClientConsole;
extern const ipc::CommandEntry kLogClientError;
extern const ipc::CommandEntry kGetRecentLogs;
extern const ipc::CommandEntry kExportBugReport;
extern const ipc::CommandEntry kOpenDataFolder;
extern const ipc::CommandEntry kGetBrowserRuntimeInfo;
extern const ipc::CommandEntry kSetUiZoom;
extern const ipc::CommandEntry kCmdGcCasStorage;
extern const ipc::CommandEntry kCmdGetCasStats;
extern const ipc::CommandEntry kCmdGetAppSettings;
extern const ipc::CommandEntry kCmdSaveAppSettings;
extern const ipc::CommandEntry kGetTelemetryConsent;
extern const ipc::CommandEntry kSetTelemetryConsent;
extern const ipc::CommandEntry kGetPendingTelemetry;
extern const ipc::CommandEntry kDeleteTelemetryData;
extern const ipc::CommandEntry kSetTrayLabels;
extern const ipc::CommandEntry kCheckActionAllowed;

}  // namespace brindlecrest::desktop::commands
