// How many profiles the back end runs, by mode, as its own profile list says. Read again when a
// profile's status changes and when a metrics tick counts otherwise, so that the header and the
// hub show one figure, the back end's, and never one it no longer has.

import { createStore, type StoreApi } from "zustand/vanilla";
import { useStore } from "zustand";

import { commands, type AppErrorDto, type ProfileListResponse, type ProfileQuery, type Result, type SystemMetricsPayload } from "../bindings";
import { errorText } from "../ipc/errors";

export interface RunningCounts {
  chrome: number;
  light: number;
}

export interface RunningState {
  // Null until the first read came back, and after a read failed (`error` says why).
  counts: RunningCounts | null;
  error: string | null;
  // Reads the counts again; calls while a read is under way end in one more read after it.
  refresh: () => Promise<void>;
  // A metrics tick: its counts are a sample of the same state, taken at another moment; when they
  // differ the list is read again.
  tick: (m: SystemMetricsPayload) => void;
}

type List = (query: ProfileQuery) => Promise<Result<ProfileListResponse, AppErrorDto>>;

async function countOf(list: List, status: string): Promise<number> {
  const r = await list({ page: 1, limit: 1, search: null, group_filter: null, status_filter: status });
  if (r.status === "error") throw new Error(errorText(r.error));
  return r.data.total;
}

export function createRunningStore(list: List): StoreApi<RunningState> {
  let reading: Promise<void> | null = null;
  let again = false;
  return createStore<RunningState>((set, get) => {
    const read = async () => {
      do {
        again = false;
        try {
          const [chrome, light] = await Promise.all([countOf(list, "RUNNING_CHROMIUM"), countOf(list, "RUNNING_LIGHT")]);
          // A change seen while this read was out may not be in it: the next read tells.
          if (!again) set({ counts: { chrome, light }, error: null });
        } catch (error) {
          if (!again) set({ counts: null, error: errorText(error) });
        }
      } while (again);
    };
    return {
      counts: null,
      error: null,
      refresh: () => {
        if (reading) {
          again = true;
          return reading;
        }
        reading = read().finally(() => (reading = null));
        return reading;
      },
      tick: (m) => {
        const c = get().counts;
        if (reading) return;
        if (!c || c.chrome !== m.active_browsers_count || c.light !== m.active_light_workers_count) void get().refresh();
      },
    };
  });
}

export const runningStore = createRunningStore((q) => commands.listProfiles(q));

export function useRunning<T>(select: (s: RunningState) => T): T {
  return useStore(runningStore, select);
}
