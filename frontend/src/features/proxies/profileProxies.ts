// The profiles that use a proxy, read from the back end's list up to its last page: the proxies
// screen counts over every stored profile, not over the page the hub has loaded.

import { createStore, type StoreApi } from "zustand/vanilla";
import { useStore } from "zustand";

import { commands, type ProxyConfigDto } from "../../bindings";
import type { ProfileRow } from "../../shared/profiles";
import { everyProfile, proxyKey } from "../../shared/behaviors";
import { errorText } from "../../ipc/errors";

export interface ProfileProxiesState {
  // Null until a whole read has come back: no count is shown from a partial list.
  rows: ProfileRow[] | null;
  // Progress of the read under way (profiles read, of how many), or null.
  reading: { read: number; total: number } | null;
  // Why the last read failed; the rows of an earlier read stay.
  error: string | null;
  load: () => Promise<void>;
}

export function createProfileProxiesStore(list = commands.listProfiles): StoreApi<ProfileProxiesState> {
  let generation = 0;
  let running: AbortController | null = null;
  return createStore<ProfileProxiesState>((set) => ({
    rows: null,
    reading: null,
    error: null,
    load: async () => {
      const mine = ++generation;
      running?.abort();
      const controller = new AbortController();
      running = controller;
      set({ reading: { read: 0, total: 0 }, error: null });
      const rows: ProfileRow[] = [];
      try {
        await everyProfile(list, controller.signal, (items, read, total) => {
          for (const p of items) if (p.proxy && p.proxy.host.trim()) rows.push(p);
          if (mine === generation) set({ reading: { read, total } });
        });
        if (mine === generation) set({ rows, reading: null });
      } catch (error) {
        if (mine === generation) set({ reading: null, error: errorText(error) });
      }
    },
  }));
}

export const profileProxiesStore = createProfileProxiesStore((q) => commands.listProfiles(q));

export function useProfileProxies<T>(select: (s: ProfileProxiesState) => T): T {
  return useStore(profileProxiesStore, select);
}

// How many stored profiles use this proxy, or null while that is not known.
export function profilesSharing(rows: readonly ProfileRow[] | null, proxy: ProxyConfigDto): number | null {
  if (!rows) return null;
  const key = proxyKey(proxy);
  return rows.filter((p) => p.proxy && proxyKey(p.proxy) === key).length;
}
