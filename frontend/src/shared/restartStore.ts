import { createStore } from "zustand/vanilla";
import { useStore } from "zustand";

import type { UpdateRestorePayload } from "../bindings";

// A run the restart would end.
export interface RunItem {
  id: string;
  profile: string;
  workflow: string;
}

export type BlockingEditor = "profile" | "aiProvider";

// What a restart would end or keep, as the dialog shows it.
export interface Inventory {
  profiles: { id: string; name: string; mode: "chrome" | "light" }[];
  activeRuns: RunItem[];
  agentRunning: boolean;
  recorderNames: string[];
  macroNames: string[];
  synchronizerActive: boolean;
  hasStudioDraft: boolean;
  hasAgentDraft: boolean;
  hasAgentComposer: boolean;
  blockingEditors: BlockingEditor[];
  hasUnsavedWork: boolean;
  payload: UpdateRestorePayload;
  // Kept for the comparison of two inventories.
  comparison: string;
}

// The restart dialog, and the two editors whose unsaved contents may hold secrets (they block
// a restart instead of being kept in the restore record).
export interface RestartState {
  isOpen: boolean;
  isBusy: boolean;
  error: string | null;
  notice: string | null;
  snapshot: Inventory | null;
  reopenProfiles: boolean;
  profileDrawerDirty: boolean;
  aiProviderDirty: boolean;
}

export const restartStore = createStore<RestartState>(() => ({
  isOpen: false,
  isBusy: false,
  error: null,
  notice: null,
  snapshot: null,
  reopenProfiles: true,
  profileDrawerDirty: false,
  aiProviderDirty: false,
}));

export function useRestart<T>(select: (s: RestartState) => T): T {
  return useStore(restartStore, select);
}
