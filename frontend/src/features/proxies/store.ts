// The proxy library (saved proxies with labels and their last test) and the proxy editor's
// recent tests.

import { createStore } from "zustand/vanilla";
import { useStore } from "zustand";

import { commands, type AppErrorDto, type ProxyConfigDto, type ProxyTestResult, type Result, type SavedProxyDto } from "../../bindings";
import { failedCheck, proxyCheckOf, proxyKey, type ProxyCheck } from "../../shared/behaviors";
import { errorText } from "../../ipc/errors";
import { deadResult } from "../../shared/proxyQuality";

export interface SaveOutcome {
  saved: number;
  duplicates: number;
  invalid: string[];
}

interface LibraryState {
  entries: SavedProxyDto[];
  // True once a list came back: until then "not saved" or a count of entries would be a guess.
  loaded: boolean;
  loading: boolean;
  testing: Record<string, true>;
  error: string | null;
  load: () => Promise<void>;
  save: (entries: { proxy: ProxyConfigDto; label: string | null }[], test?: boolean) => Promise<SaveOutcome | null>;
  update: (id: string, proxy: ProxyConfigDto, label: string | null) => Promise<boolean>;
  remove: (ids: string[]) => Promise<number | null>;
  test: (ids: string[]) => Promise<void>;
  assign: (proxyId: string, profileIds: string[]) => Promise<number | null>;
}

// The value of a reply, or null with the store's error set.
async function settle<T>(call: () => Promise<Result<T, AppErrorDto>>, fail: (text: string) => void): Promise<{ value: T } | null> {
  try {
    const r = await call();
    if (r.status === "ok") return { value: r.data };
    fail(errorText(r.error));
  } catch (error) {
    fail(errorText(error));
  }
  return null;
}

let generation = 0;

export const libraryStore = createStore<LibraryState>((set, get) => {
  const fail = (error: string) => set({ error });
  return {
    entries: [],
    loaded: false,
    loading: false,
    testing: {},
    error: null,
    load: async () => {
      const mine = ++generation;
      set({ loading: true });
      const r = await settle(() => commands.listSavedProxies(), (e) => mine === generation && fail(e));
      if (mine !== generation) return;
      set({ loading: false, ...(r ? { entries: r.value, loaded: true, error: null } : {}) });
    },
    save: async (entries, test = false) => {
      const r = await settle(() => commands.saveProxies(entries.map((e) => ({ proxy: e.proxy, label: e.label, last_test: null }))), fail);
      if (!r) return null;
      const { saved, duplicates, invalid } = r.value;
      const ids = new Set(saved.map((s) => s.id));
      set((s) => ({ entries: [...saved, ...s.entries.filter((x) => !ids.has(x.id))], error: null }));
      const untested = saved.filter((s) => !s.last_test).map((s) => s.id);
      if (test && untested.length) await get().test(untested);
      return { saved: saved.length, duplicates, invalid };
    },
    update: async (id, proxy, label) => {
      const r = await settle(() => commands.updateSavedProxy(id, proxy, label), fail);
      if (!r) return false;
      set((s) => ({ entries: s.entries.map((e) => (e.id === id ? r.value : e)), error: null }));
      return true;
    },
    remove: async (ids) => {
      const r = await settle(() => commands.deleteSavedProxies(ids), fail);
      if (!r) return null;
      const gone = new Set(ids);
      set((s) => ({ entries: s.entries.filter((e) => !gone.has(e.id)), error: null }));
      return r.value;
    },
    test: async (ids) => {
      const marked = ids.length ? ids : get().entries.map((e) => e.id);
      set((s) => ({ testing: { ...s.testing, ...Object.fromEntries(marked.map((id) => [id, true as const])) } }));
      const r = await settle(() => commands.testSavedProxies(ids), fail);
      set((s) => {
        const testing = { ...s.testing };
        for (const id of marked) delete testing[id];
        if (!r) return { testing };
        const fresh = new Map(r.value.map((e) => [e.id, e]));
        return { testing, entries: s.entries.map((e) => fresh.get(e.id) ?? e) };
      });
    },
    assign: async (proxyId, profileIds) => {
      const r = await settle(() => commands.assignSavedProxy(proxyId, profileIds), fail);
      if (!r) return null;
      await get().load();
      return r.value;
    },
  };
});

export function useLibrary<T>(select: (s: LibraryState) => T): T {
  return useStore(libraryStore, select);
}

export interface HistoryEntry {
  key: string;
  proxy: ProxyConfigDto;
  result: ProxyTestResult;
  at: number;
}
export const HISTORY_SIZE = 10;

// Newest first, one entry per proxy.
export function withTest(history: readonly HistoryEntry[], entry: HistoryEntry): HistoryEntry[] {
  return [entry, ...history.filter((h) => h.key !== entry.key)].slice(0, HISTORY_SIZE);
}

interface HistoryState {
  entries: HistoryEntry[];
  record: (proxy: ProxyConfigDto, result: ProxyTestResult) => void;
}

export const historyStore = createStore<HistoryState>((set) => ({
  entries: [],
  record: (proxy, result) => set((s) => ({ entries: withTest(s.entries, { key: proxyKey(proxy), proxy, result, at: Date.now() }) })),
}));

export function useHistory<T>(select: (s: HistoryState) => T): T {
  return useStore(historyStore, select);
}

// A test whose call fails is a dead proxy carrying the call's error, or untested when the test
// is not available.
export async function testOne(proxy: ProxyConfigDto): Promise<ProxyCheck> {
  try {
    return proxyCheckOf(await commands.testProxy(proxy));
  } catch (error) {
    return failedCheck(error);
  }
}

export async function testMany(proxies: ProxyConfigDto[]): Promise<ProxyCheck[]> {
  let failed: ProxyCheck;
  try {
    const r = await commands.batchTestProxies(proxies);
    if (r.status === "ok") return proxies.map((_, i) => proxyCheckOf({ status: "ok", data: r.data[i] ?? deadResult("") }));
    failed = failedCheck(r.error);
  } catch (error) {
    failed = failedCheck(error);
  }
  return proxies.map(() => failed);
}
