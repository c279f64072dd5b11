import { createStore } from "zustand/vanilla";
import { useStore } from "zustand";

import type { NetworkWait, ProfileDto } from "../bindings";
import type { ProxyCheck } from "../app/behaviors";

interface ProfilesState {
  items: ProfileDto[];
  total: number;
  search: string;
  // The latest test of each proxy, by proxyKey, for the proxy badges.
  proxyChecks: Record<string, ProxyCheck>;
  recordProxyCheck: (key: string, check: ProxyCheck) => void;
  setItems: (items: ProfileDto[], total: number) => void;
  setSearch: (search: string) => void;
  setStatus: (profileId: string, status: string) => void;
  setNetworkWait: (profileId: string, wait: NetworkWait | null) => void;
}

export const profilesStore = createStore<ProfilesState>((set) => ({
  items: [],
  total: 0,
  search: "",
  proxyChecks: {},
  recordProxyCheck: (key, check) => set((s) => ({ proxyChecks: { ...s.proxyChecks, [key]: check } })),
  setItems: (items, total) => set({ items, total }),
  setSearch: (search) => set({ search }),
  setStatus: (profileId, status) =>
    set((s) => ({ items: s.items.map((p) => (p.id === profileId ? { ...p, status } : p)) })),
  setNetworkWait: (profileId, wait) =>
    set((s) => ({
      items: s.items.map((p) => {
        if (p.id !== profileId) return p;
        const next = { ...p };
        if (wait === null) delete next.network_wait;
        else next.network_wait = wait;
        return next;
      }),
    })),
}));

export function useProfiles<T>(select: (s: ProfilesState) => T): T {
  return useStore(profilesStore, select);
}
