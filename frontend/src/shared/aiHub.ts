// The AI providers, the tool server and the usage limits as the hub shows them. Each fetch
// carries a number and only the latest answer applies; signing out drops the hosted service's
// models and usage, answers still under way included.

import { createStore } from "zustand/vanilla";
import { useStore } from "zustand";

import {
  commands,
  type AiProviderDto,
  type AiProviderTestResultDto,
  type AiUsageDto,
  type AiUsageLimits,
  type AppErrorDto,
  type BrindlecrestCloudUsageDto,
  type McpCapabilitiesDto,
  type McpPingResultDto,
  type McpServerState,
  type McpServerStatusDto,
  type Result,
  type SaveAiProviderInput,
} from "../bindings";
import { errorText } from "../ipc/errors";
import { sessionStore } from "./session";

export type HubTab = "mcp" | "providers" | "usage";

export interface TestRecord {
  result: AiProviderTestResultDto;
  at: number;
}

interface HubState {
  providers: AiProviderDto[];
  providersLoaded: boolean;
  tests: Record<string, TestRecord>;
  cloudModels: string[] | null;
  cloudUsage: BrindlecrestCloudUsageDto | null;
  mcpStatus: McpServerStatusDto | null;
  mcpCapabilities: McpCapabilitiesDto | null;
  lastPing: McpPingResultDto | null;
  usage: AiUsageDto | null;
  usageFailed: boolean;
  // The tab another screen asked the hub to open on, until the hub takes it.
  requestedTab: HubTab | null;

  fetchProviders: () => Promise<void>;
  saveProvider: (input: SaveAiProviderInput) => Promise<AiProviderDto>;
  deleteProvider: (id: string) => Promise<void>;
  setDefaultProvider: (id: string) => Promise<void>;
  testProviderConnection: (input: SaveAiProviderInput) => Promise<AiProviderTestResultDto>;
  fetchCloudModels: () => Promise<string[]>;
  fetchCloudUsage: () => Promise<void>;
  fetchMcpStatus: () => Promise<void>;
  fetchMcpCapabilities: () => Promise<void>;
  toggleMcpEnabled: (enabled: boolean) => Promise<McpServerStatusDto>;
  testMcpPing: () => Promise<McpPingResultDto>;
  fetchUsage: () => Promise<void>;
  saveLimits: (limits: AiUsageLimits) => Promise<void>;
  setAutoDiagnose: (enabled: boolean) => Promise<void>;
  signedOut: () => void;
  requestTab: (tab: HubTab | null) => void;
}

async function must<T>(p: Promise<Result<T, AppErrorDto>>): Promise<T> {
  const r = await p;
  if (r.status === "error") throw new Error(errorText(r.error));
  return r.data;
}

export function createHubStore(c: typeof commands = commands, now: () => number = Date.now) {
  const seq: Record<string, number> = {};
  // A number for this fetch; `latest` tells whether it is still the newest of its kind.
  const begin = (kind: string) => {
    const n = (seq[kind] ?? 0) + 1;
    seq[kind] = n;
    return () => seq[kind] === n;
  };
  // The last successful unsaved test, to be filed under the provider once it is saved.
  let draftTest: TestRecord | null = null;

  return createStore<HubState>((set, get) => {
    const fetchInto = async <T,>(kind: string, p: () => Promise<Result<T, AppErrorDto>>, apply: (v: T) => void, failed?: () => void) => {
      const latest = begin(kind);
      try {
        const v = await must(p());
        if (latest()) apply(v);
      } catch (error) {
        console.warn(`Could not load ${kind}:`, errorText(error));
        if (latest()) failed?.();
      }
    };
    return {
      providers: [],
      providersLoaded: false,
      tests: {},
      cloudModels: null,
      cloudUsage: null,
      mcpStatus: null,
      mcpCapabilities: null,
      lastPing: null,
      usage: null,
      usageFailed: false,
      requestedTab: null,

      fetchProviders: () => fetchInto("providers", () => c.listAiProviders(), (providers) => set({ providers: Array.isArray(providers) ? providers : [], providersLoaded: true })),
      saveProvider: async (input) => {
        const saved = await must(c.saveAiProvider(input));
        if (input.id === null && draftTest?.result.is_success) set({ tests: { ...get().tests, [saved.id]: draftTest } });
        draftTest = null;
        await get().fetchProviders();
        return saved;
      },
      deleteProvider: async (id) => {
        await must(c.deleteAiProvider(id));
        await get().fetchProviders();
      },
      setDefaultProvider: async (id) => {
        await must(c.setDefaultAiProvider(id));
        await get().fetchProviders();
      },
      testProviderConnection: async (input) => {
        let result: AiProviderTestResultDto;
        try {
          result = await must(c.testAiProviderConnection(input));
        } catch (error) {
          result = { is_success: false, latency_ms: 0, status_code: null, message: errorText(error), kind: "other" };
        }
        const record = { result, at: now() };
        if (input.id === null) draftTest = record;
        set({ tests: { ...get().tests, [input.id ?? "draft"]: record } });
        return result;
      },
      fetchCloudModels: async () => {
        const latest = begin("cloudModels");
        const names = await must(c.getBrindlecrestCloudModels());
        if (latest()) set({ cloudModels: names });
        return names;
      },
      fetchCloudUsage: () => fetchInto("cloudUsage", () => c.getBrindlecrestCloudUsage(), (cloudUsage) => set({ cloudUsage })),
      fetchMcpStatus: () => fetchInto("mcpStatus", () => c.getMcpServerStatus(), (mcpStatus) => set({ mcpStatus })),
      fetchMcpCapabilities: () => fetchInto("mcpCapabilities", () => c.getMcpCapabilities(), (mcpCapabilities) => set({ mcpCapabilities })),
      toggleMcpEnabled: async (enabled) => {
        begin("mcpStatus");
        const status = await must(c.setMcpServerEnabled(enabled));
        set({ mcpStatus: status });
        return status;
      },
      testMcpPing: async () => {
        let ping: McpPingResultDto;
        try {
          ping = await must(c.testMcpPing());
        } catch (error) {
          ping = { success: false, latency_ms: 0, message: errorText(error, "MCP ping request failed") || "MCP ping request failed" };
        }
        set({ lastPing: ping });
        return ping;
      },
      fetchUsage: () =>
        fetchInto(
          "usage",
          () => c.getAiUsage(),
          (usage) => set(usage ? { usage, usageFailed: false } : { usageFailed: true }),
          () => set({ usageFailed: true }),
        ),
      saveLimits: async (limits) => {
        const saved = await must(c.saveAiUsageLimits(limits));
        const u = get().usage;
        if (u) set({ usage: { ...u, limits: saved } });
        await get().fetchUsage();
      },
      setAutoDiagnose: async (enabled) => {
        const on = await must(c.setAiAutoDiagnose(enabled));
        const u = get().usage;
        if (u) set({ usage: { ...u, auto_diagnose: on } });
      },
      signedOut: () => {
        begin("cloudModels");
        begin("cloudUsage");
        set({ cloudModels: null, cloudUsage: null });
      },
      requestTab: (tab) => set({ requestedTab: tab }),
    };
  });
}

export const hubStore = createHubStore();

export function useHub<T>(select: (s: HubState) => T): T {
  return useStore(hubStore, select);
}

// The state the server card shows: switched off is "Disabled" whatever the last ping said; a
// failed ping makes it "Error"; otherwise the back end's own state ("Enabled" means switched on; the desktop starts no server).
export type McpCardState = McpServerState | "Error";
export function mcpCardState(status: McpServerStatusDto | null, ping: McpPingResultDto | null): McpCardState | null {
  if (!status) return null;
  if (!status.is_enabled) return "Disabled";
  if (ping && !ping.success) return "Error";
  return status.status;
}

// The limits form: each field a whole number of at least 1.
export function parseLimit(text: string): number | null {
  const s = text.trim();
  if (!/^\d+$/.test(s)) return null;
  const n = Number(s);
  return Number.isSafeInteger(n) && n >= 1 ? n : null;
}

export function limitsOf(form: Record<keyof AiUsageLimits, string>): AiUsageLimits | null {
  const out: Partial<Record<keyof AiUsageLimits, number>> = {};
  for (const k of ["daily_request_limit", "daily_token_limit", "session_step_limit", "session_token_limit"] as const) {
    const n = parseLimit(form[k]);
    if (n === null) return null;
    out[k] = n;
  }
  return out as AiUsageLimits;
}

// Signing out drops the hosted service's models and usage, and answers still on the way.
sessionStore.subscribe((s, prev) => {
  if (prev.isAuthenticated && !s.isAuthenticated) hubStore.getState().signedOut();
});
