import { createStore } from "zustand/vanilla";
import { useStore } from "zustand";

// The synchronizer session as the page knows it: its master and slaves while it is active.
interface SyncState {
  active: boolean;
  masterId: string | null;
  slaveIds: string[];
  setSession: (session: { masterId: string; slaveIds: string[] } | null) => void;
  // Whether the profile takes part in the active session.
  isMember: (profileId: string) => boolean;
}

export const syncStore = createStore<SyncState>((set, get) => ({
  active: false,
  masterId: null,
  slaveIds: [],
  setSession: (session) =>
    set(session ? { active: true, masterId: session.masterId, slaveIds: [...session.slaveIds] } : { active: false, masterId: null, slaveIds: [] }),
  isMember: (profileId) => {
    const s = get();
    return s.active && (s.masterId === profileId || s.slaveIds.includes(profileId));
  },
}));

export function useSync<T>(select: (s: SyncState) => T): T {
  return useStore(syncStore, select);
}
