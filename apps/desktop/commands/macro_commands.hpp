#pragma once

// The macro recorder, macro playback and the stored macro sequences.

#include "desktop/ipc/command.hpp"

namespace brindlecrest::desktop::commands {

extern const ipc::CommandEntry kStartMacroRecording;
extern const ipc::CommandEntry kStopMacroRecording;
extern const ipc::CommandEntry kCancelMacroRecording;
extern const ipc::CommandEntry kGetRecorderStatus;
extern const ipc::CommandEntry kExecuteMacroStep;
extern const ipc::CommandEntry kExecuteMacroSequence;
extern const ipc::CommandEntry kPauseMacroSequence;
extern const ipc::CommandEntry kResumeMacroSequence;
extern const ipc::CommandEntry kStopMacroSequence;
extern const ipc::CommandEntry kSaveMacroSequence;
extern const ipc::CommandEntry kDeleteMacroSequence;
extern const ipc::CommandEntry kListMacroSequences;
extern const ipc::CommandEntry kAuditMacroSequence;
extern const ipc::CommandEntry kValidateMacroSequence;
extern const ipc::CommandEntry kGetMacroExecutionPlan;
extern const ipc::CommandEntry kConvertMacroToWorkflow;
extern const ipc::CommandEntry kNormalizeMacroSequence;

}  // namespace brindlecrest::desktop::commands
