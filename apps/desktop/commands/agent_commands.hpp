/*
 * Makes the agent command entries available to other sources while the types behind them stay
 * private to the one that defines them. The extern is essential: a const at namespace scope
 * otherwise has internal linkage, and the constexpr definitions could not be reached from outside
 * their own source.
 */
#pragma once

// Agent sessions, workflow drafts, analyses and run diagnoses, and the AI usage limits.

#include "desktop/ipc/command.hpp"

namespace brindlecrest::desktop::commands {

extern const ipc::CommandEntry kAgentDraftWorkflow;
extern const ipc::CommandEntry kAgentAnalyzeWorkflow;
extern const ipc::CommandEntry kAgentDiagnoseRun;
extern const ipc::CommandEntry kGetRunDiagnosis;
extern const ipc::CommandEntry kGetAiUsage;
extern const ipc::CommandEntry kSaveAiUsageLimits;
extern const ipc::CommandEntry kSetAiAutoDiagnose;
extern const ipc::CommandEntry kAgentStartSession;
extern const ipc::CommandEntry kAgentSendMessage;
extern const ipc::CommandEntry kAgentRespond;
extern const ipc::CommandEntry kAgentCancelSession;
extern const ipc::CommandEntry kAgentStopTurn;
extern const ipc::CommandEntry kAgentSetShowThinking;
extern const ipc::CommandEntry kAgentCloseSession;
extern const ipc::CommandEntry kAgentGetSession;
extern const ipc::CommandEntry kAgentListSessions;
extern const ipc::CommandEntry kAgentSetMode;

}  // namespace brindlecrest::desktop::commands
