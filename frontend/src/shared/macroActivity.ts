import { createStore } from "zustand/vanilla";
import { useStore } from "zustand";

// Which profiles record or play a macro, and which sequences play; set by the inspector drawer,
// read by the action checks and the restart inventory.
interface MacroActivityState {
  activeRecorders: Record<string, true>;
  activePlaybacks: Record<string, true>;
  activeSequences: Record<string, true>;
  setRecording: (profileId: string, on: boolean) => void;
  // The sequence is marked or cleared only when it is given.
  setPlayback: (profileId: string, on: boolean, sequenceId?: string) => void;
  isProfileRecording: (profileId: string) => boolean;
  isProfilePlaying: (profileId: string) => boolean;
  isSequencePlaying: (sequenceId: string) => boolean;
}

function toggled(map: Record<string, true>, key: string, on: boolean): Record<string, true> {
  const next = { ...map };
  if (on) next[key] = true;
  else delete next[key];
  return next;
}

export const macroActivityStore = createStore<MacroActivityState>((set, get) => ({
  activeRecorders: {},
  activePlaybacks: {},
  activeSequences: {},
  setRecording: (profileId, on) => set((s) => ({ activeRecorders: toggled(s.activeRecorders, profileId, on) })),
  setPlayback: (profileId, on, sequenceId) =>
    set((s) => ({
      activePlaybacks: toggled(s.activePlaybacks, profileId, on),
      ...(sequenceId !== undefined ? { activeSequences: toggled(s.activeSequences, sequenceId, on) } : {}),
    })),
  isProfileRecording: (profileId) => get().activeRecorders[profileId] === true,
  isProfilePlaying: (profileId) => get().activePlaybacks[profileId] === true,
  isSequencePlaying: (sequenceId) => get().activeSequences[sequenceId] === true,
}));

export function useMacroActivity<T>(select: (s: MacroActivityState) => T): T {
  return useStore(macroActivityStore, select);
}
