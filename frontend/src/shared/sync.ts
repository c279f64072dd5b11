import { createStore, type StoreApi } from "zustand/vanilla";
import { useStore } from "zustand";

import {
  commands,
  type AppErrorDto,
  type InputSyncMode,
  type Result,
  type SynchronizerSlaveStateChangedEvent,
  type SynchronizerTelemetrySnapshot,
} from "../bindings";
import { IpcCommandError } from "../ipc/errors";
import type { RowStatus } from "./profiles";

// The synchronizer session as the page knows it: the master, the slaves chosen, the input mode
// and the last telemetry. Read by the action checks (a member of an active session is busy) and
// by the restart inventory.
export interface SyncState {
  isActive: boolean;
  masterProfileId: string | null;
  selectedSlaveIds: string[];
  inputMode: InputSyncMode;
  telemetry: SynchronizerTelemetrySnapshot | null;
  isPolling: boolean;
  setMasterProfileId: (id: string | null) => void;
  toggleSlaveId: (id: string) => void;
  setSelectedSlaveIds: (ids: string[]) => void;
  setInputMode: (mode: InputSyncMode) => void;
  setPolling: (on: boolean) => void;
  startSync: () => Promise<void>;
  stopSync: () => Promise<void>;
  fetchTelemetry: () => Promise<void>;
  // Takes over a session the back end runs already (after a reload of the page).
  adoptRunning: () => Promise<void>;
  addSlaves: (ids: string[]) => Promise<void>;
  removeSlaves: (ids: string[]) => Promise<void>;
  // The back end ended a session (stopped, or its master's browser went); the page's one ends
  // with it when it is that one.
  sessionEnded: (sessionId: string) => void;
  // A slave of the page's session changed state; a terminated one has left it.
  slaveChanged: (change: SynchronizerSlaveStateChangedEvent) => void;
  // Whether the profile takes part in the active session.
  isMember: (profileId: string) => boolean;
}

type R<T> = Promise<Result<T, AppErrorDto>>;
export interface SyncApi {
  start: (master: string, slaves: string[], mode: InputSyncMode) => R<SynchronizerTelemetrySnapshot>;
  stop: () => R<boolean>;
  telemetry: () => R<SynchronizerTelemetrySnapshot>;
  add: (slaves: string[], mode: InputSyncMode) => R<SynchronizerTelemetrySnapshot>;
  remove: (slaves: string[]) => R<SynchronizerTelemetrySnapshot>;
}

export const shellSync: SyncApi = {
  start: (m, s, mode) => commands.startSynchronizer(m, s, mode),
  stop: () => commands.stopSynchronizer(),
  telemetry: () => commands.getSynchronizerTelemetry(),
  add: (s, mode) => commands.addSynchronizerSlaves(s, mode),
  remove: (s) => commands.removeSynchronizerSlaves(s),
};

async function must<T>(call: R<T>): Promise<T> {
  const r = await call;
  if (r.status === "error") throw new IpcCommandError(r.error);
  return r.data;
}

export function createSyncStore(api: SyncApi): StoreApi<SyncState> {
  return createStore<SyncState>((set, get) => ({
    isActive: false,
    masterProfileId: null,
    selectedSlaveIds: [],
    inputMode: "Text",
    telemetry: null,
    isPolling: false,
    setMasterProfileId: (id) => set((s) => ({ masterProfileId: id, selectedSlaveIds: id ? s.selectedSlaveIds.filter((x) => x !== id) : s.selectedSlaveIds })),
    toggleSlaveId: (id) =>
      set((s) => ({ selectedSlaveIds: s.selectedSlaveIds.includes(id) ? s.selectedSlaveIds.filter((x) => x !== id) : [...s.selectedSlaveIds, id] })),
    setSelectedSlaveIds: (ids) => set({ selectedSlaveIds: [...new Set(ids)] }),
    setInputMode: (inputMode) => set({ inputMode }),
    setPolling: (isPolling) => set({ isPolling }),
    startSync: async () => {
      const { masterProfileId, selectedSlaveIds, inputMode } = get();
      if (!masterProfileId) throw new Error("Master profile not selected");
      const telemetry = await must(api.start(masterProfileId, selectedSlaveIds, inputMode));
      set({ telemetry, isActive: true });
    },
    stopSync: async () => {
      await must(api.stop());
      set({ isActive: false, telemetry: null, isPolling: false });
    },
    fetchTelemetry: async () => {
      if (!get().isActive) return;
      const polled = get().telemetry?.session_id;
      try {
        const r = await api.telemetry();
        // A poll that ends after the session stopped brings nothing back.
        if (r.status === "ok" && get().isActive) set({ telemetry: r.data });
        // The back end has no session (its end was missed, the page being away): nor has the page.
        else if (r.status === "error" && r.error.code === "Conflict" && polled) get().sessionEnded(polled);
      } catch {
        // A failed poll keeps the last telemetry.
      }
    },
    adoptRunning: async () => {
      if (get().isActive) return;
      try {
        const r = await api.telemetry();
        if (r.status !== "ok" || !r.data?.session_id || get().isActive) return;
        set({
          isActive: true,
          telemetry: r.data,
          masterProfileId: r.data.master_profile_id,
          selectedSlaveIds: r.data.slaves.map((s) => s.profile_id),
        });
      } catch {
        // No session to take over.
      }
    },
    addSlaves: async (ids) => {
      set((s) => ({ selectedSlaveIds: [...new Set([...s.selectedSlaveIds, ...ids])] }));
      const telemetry = await must(api.add(ids, get().inputMode));
      set({ telemetry });
    },
    removeSlaves: async (ids) => {
      set((s) => ({ selectedSlaveIds: s.selectedSlaveIds.filter((x) => !ids.includes(x)) }));
      const telemetry = await must(api.remove(ids));
      set({ telemetry });
    },
    sessionEnded: (sessionId) => {
      const s = get();
      if (!s.isActive || (s.telemetry && s.telemetry.session_id !== sessionId)) return;
      set({ isActive: false, telemetry: null, isPolling: false });
    },
    slaveChanged: (change) => {
      const t = get().telemetry;
      if (!t || t.session_id !== change.session_id) return;
      const slaves = t.slaves.map((s) => (s.profile_id === change.profile_id ? { ...s, state: change.state } : s));
      set({ telemetry: { ...t, slaves } });
    },
    isMember: (profileId) => {
      const s = get();
      if (!s.isActive) return false;
      if (s.masterProfileId === profileId) return true;
      if (!s.selectedSlaveIds.includes(profileId)) return false;
      // A slave that never joined, or left with its browser, is free.
      const slave = s.telemetry?.slaves.find((x) => x.profile_id === profileId);
      return s.telemetry === null || (slave !== undefined && slave.state !== "Terminated");
    },
  }));
}

export const syncStore = createSyncStore(shellSync);

export function useSync<T>(select: (s: SyncState) => T): T {
  return useStore(syncStore, select);
}

// Running as the synchronizer counts it: in either mode.
export const syncRunning = (status: RowStatus): boolean => status === "RUNNING_CHROMIUM" || status === "RUNNING_LIGHT";
// "Active" in the master list: a Chrome browser only.
export const masterActive = (status: RowStatus): boolean => status === "RUNNING_CHROMIUM";

export interface SyncFigures {
  sequence: string;
  p95: number;
  coalesced: number;
  gaps: number;
}
export function syncFigures(t: SynchronizerTelemetrySnapshot | null): SyncFigures | null {
  if (!t) return null;
  const slaves = t.slaves ?? [];
  return {
    sequence: String(t.master_sequence),
    p95: slaves.reduce((m, s) => Math.max(m, s.cdp_latency_p95_ms), 0),
    coalesced: slaves.reduce((n, s) => n + s.events_coalesced_count, 0),
    gaps: slaves.reduce((n, s) => n + s.sequence_gap_count, 0),
  };
}
