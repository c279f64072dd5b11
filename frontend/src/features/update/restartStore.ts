import { createStore } from "zustand/vanilla";
import { useStore } from "zustand";

import type { Inventory } from "./restart";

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
