import { createStore, type StoreApi } from "zustand/vanilla";
import { useStore } from "zustand";

import {
  commands,
  type ActiveSessionInfo,
  type AppErrorDto,
  type BatchCloneRequestDto,
  type BatchCloneSummaryDto,
  type CreateProfileDto,
  type ImportProfileDto,
  type ImportSummary,
  type NetworkWait,
  type ProfileDto,
  type ProfileFleetDto,
  type ProfileListResponse,
  type ProfileEventStatus,
  type ProfileQuery,
  type ProfileStatus,
  type Result,
  type UpdateProfileDto,
} from "../bindings";
import type { ProxyCheck } from "./behaviors";
import { alreadyActiveText } from "./messages";
import { errorText } from "../ipc/errors";

export type LaunchMode = "chrome" | "light";
export type Filter = string; // "all" or a value

// What a row shows: the back end's status, or one only this window knows: a stop it asked for
// and has no answer to yet, or a stop that failed.
export type RowStatus = ProfileStatus | "STOPPING" | "ERROR";
export type ProfileRow = Omit<ProfileDto, "status"> & { status: RowStatus };
// The status filter: every row, or those showing one status.
export type StatusFilter = "all" | RowStatus;

// The mode a status runs in, or null when it does not run.
export function runningMode(status: RowStatus): LaunchMode | null {
  return status === "RUNNING_CHROMIUM" ? "chrome" : status === "RUNNING_LIGHT" ? "light" : null;
}
export const isRunning = (status: RowStatus): boolean => runningMode(status) !== null;
const runningStatus = (mode: LaunchMode): ProfileStatus => (mode === "chrome" ? "RUNNING_CHROMIUM" : "RUNNING_LIGHT");
export const isStarting = (status: RowStatus): boolean => status === "STARTING";
export const isStopping = (status: RowStatus): boolean => status === "STOPPING";

export const PAGE_SIZES = [25, 50, 100] as const;
export const SEARCH_DELAY_MS = 200;
export const CHECKS_FLUSH_MS = 100;

export interface ProfilesState {
  profiles: ProfileRow[];
  // The profiles the query matches; `fleet` is every stored profile (null until the first answer).
  total: number;
  fleet: ProfileFleetDto | null;
  page: number;
  limit: number;
  search: string;
  groupFilter: Filter;
  statusFilter: StatusFilter;
  selectedIds: string[];
  // The names of the selected profiles as they were when chosen: a selection outlives the page
  // and the search, and what it holds out of sight is named from here.
  selectedNames: Record<string, string>;
  isLoading: boolean;
  error: string | null;
  profileErrors: Record<string, string>;
  activeModes: Record<string, LaunchMode>;
  // The latest test of each proxy, by proxyKey, for the proxy badges.
  proxyChecks: Record<string, ProxyCheck>;

  fetchProfiles: (overrides?: Partial<ProfileQuery>) => Promise<void>;
  setPage: (page: number) => void;
  setLimit: (limit: number) => void;
  setGroupFilter: (group: Filter) => void;
  setStatusFilter: (status: StatusFilter) => void;
  setSearch: (search: string) => void;
  resetFilters: () => void;
  setSelected: (ids: string[]) => void;
  toggleSelected: (id: string) => void;
  createProfile: (req: CreateProfileDto) => Promise<ProfileDto>;
  updateProfile: (req: UpdateProfileDto) => Promise<ProfileDto>;
  deleteProfiles: (ids: string[]) => Promise<number>;
  startProfile: (id: string, mode: LaunchMode, customUrl?: string | null) => Promise<void>;
  stopProfile: (id: string) => Promise<void>;
  stopAllProfiles: () => Promise<number>;
  exportProfilesCsv: (ids?: string[] | null) => Promise<string>;
  batchImportProfiles: (rows: ImportProfileDto[]) => Promise<ImportSummary>;
  batchAssignGroup: (ids: string[], group: string) => Promise<number>;
  batchCloneProfiles: (req: BatchCloneRequestDto) => Promise<BatchCloneSummaryDto>;
  // A status from the back end's events: it wins over the page's own transitions.
  applyStatus: (id: string, status: ProfileEventStatus) => void;
  setNetworkWait: (id: string, wait: NetworkWait | null) => void;
  recordProxyCheck: (key: string, check: ProxyCheck) => void;
}

type R<T> = Promise<Result<T, AppErrorDto>>;
export interface ProfileCommands {
  listProfiles: (query: ProfileQuery) => R<ProfileListResponse>;
  createProfile: (req: CreateProfileDto) => R<ProfileDto>;
  updateProfile: (req: UpdateProfileDto) => R<ProfileDto>;
  deleteProfiles: (ids: string[]) => R<number>;
  startProfile: (id: string, mode: string, customUrl: string | null) => R<ActiveSessionInfo>;
  stopProfile: (id: string) => R<null>;
  stopAllProfiles: () => R<number>;
  exportProfilesCsv: (ids: string[] | null) => R<string>;
  batchImportProfiles: (rows: ImportProfileDto[]) => R<ImportSummary>;
  batchAssignGroup: (ids: string[], group: string) => R<number>;
  batchCloneProfiles: (req: BatchCloneRequestDto) => R<BatchCloneSummaryDto>;
}

export interface ProfileStoreDeps {
  commands: ProfileCommands;
  setTimeout?: (fn: () => void, ms: number) => unknown;
  clearTimeout?: (handle: unknown) => void;
}

// A start refused because the profile runs or starts already: nothing failed, and callers say
// so as such, by the profile's name.
export class AlreadyActiveError extends Error {
  constructor(
    readonly profileName: string,
    readonly activity: "running" | "starting",
  ) {
    super(alreadyActiveText(activity, profileName));
    this.name = "AlreadyActiveError";
  }
}

// A command's refusal: the converted text for people, the code for decisions.
class CommandError extends Error {
  constructor(
    message: string,
    readonly code: AppErrorDto["code"] | null,
  ) {
    super(message);
  }
}

// A command's answer, or a CommandError with the converted text (the fallback when there is none).
async function call<T>(run: () => R<T>, fallback: string): Promise<T> {
  let result: Result<T, AppErrorDto>;
  try {
    result = await run();
  } catch (error) {
    throw new Error(errorText(error, fallback) || fallback);
  }
  if (result.status === "ok") return result.data;
  throw new CommandError(errorText(result.error, fallback) || fallback, result.error.code);
}

const codeOf = (error: unknown) => (error instanceof CommandError ? error.code : null);

const without = <V>(map: Record<string, V>, ids: Iterable<string>): Record<string, V> => {
  const next = { ...map };
  for (const id of ids) delete next[id];
  return next;
};

// A profile just created, put first in the list and counted in the fleet.
export function withCreated(s: Pick<ProfilesState, "profiles" | "total" | "fleet">, created: ProfileDto): Pick<ProfilesState, "profiles" | "total" | "fleet"> {
  const fleet = s.fleet && {
    total: s.fleet.total + 1,
    with_proxy: s.fleet.with_proxy + (created.proxy?.host.trim() ? 1 : 0),
    groups: created.group_name.trim() && !s.fleet.groups.includes(created.group_name) ? [...s.fleet.groups, created.group_name].sort() : s.fleet.groups,
  };
  return { profiles: [created, ...s.profiles], total: s.total + 1, fleet };
}

// Each selected id's name: from the loaded rows, else as it was known before.
function namesOf(ids: readonly string[], rows: readonly ProfileRow[], known: Record<string, string>): Record<string, string> {
  const out: Record<string, string> = {};
  for (const id of ids) {
    const name = rows.find((p) => p.id === id)?.name ?? known[id];
    if (name !== undefined) out[id] = name;
  }
  return out;
}

// The selected profiles that the loaded rows do not show (another page, or filtered out), with
// their names (the id when the name was never seen).
export function hiddenSelection(s: Pick<ProfilesState, "selectedIds" | "selectedNames" | "profiles">): { id: string; name: string }[] {
  const shown = new Set(s.profiles.map((p) => p.id));
  return s.selectedIds.filter((id) => !shown.has(id)).map((id) => ({ id, name: s.selectedNames[id] ?? id }));
}

export function createProfileStore(deps: ProfileStoreDeps): StoreApi<ProfilesState> {
  const cmd = deps.commands;
  const setT = deps.setTimeout ?? ((fn, ms) => setTimeout(fn, ms));
  const clearT = deps.clearTimeout ?? ((h) => clearTimeout(h as ReturnType<typeof setTimeout>));
  let fetchSeq = 0;
  let searchTimer: unknown = null;
  // Counts the back end's status events per profile; a transition of the page's own that saw
  // one arrive while it waited leaves the status as the event set it.
  const eventSeq = new Map<string, number>();
  const seen = (id: string) => eventSeq.get(id) ?? 0;
  // Proxy results arrive by the thousand at start-up; they are applied together, a few times a
  // second, instead of copying the whole map once per result.
  const pendingChecks = new Map<string, ProxyCheck>();
  let checksTimer: unknown = null;

  return createStore<ProfilesState>((set, get) => {
    const patchRow = (id: string, patch: Partial<ProfileRow>) =>
      set((s) => ({ profiles: s.profiles.map((p) => (p.id === id ? { ...p, ...patch } : p)) }));
    const fail = (error: unknown, fallback: string): never => {
      const text = error instanceof Error ? error.message : errorText(error, fallback);
      set({ error: text });
      throw error instanceof Error ? error : new Error(text);
    };
    // Background fetches report to the console; the store keeps the error for the screen.
    const refetch = () => get().fetchProfiles().catch((e: unknown) => console.error("Failed to fetch profiles:", e));

    return {
      profiles: [],
      total: 0,
      fleet: null,
      page: 1,
      limit: PAGE_SIZES[0],
      search: "",
      groupFilter: "all",
      statusFilter: "all",
      selectedIds: [],
      selectedNames: {},
      isLoading: false,
      error: null,
      profileErrors: {},
      activeModes: {},
      proxyChecks: {},

      fetchProfiles: async (overrides) => {
        const seq = ++fetchSeq;
        const s = get();
        const query: ProfileQuery = {
          page: s.page,
          limit: s.limit,
          search: s.search.trim() ? s.search : null,
          group_filter: s.groupFilter === "all" ? null : s.groupFilter,
          status_filter: s.statusFilter === "all" ? null : s.statusFilter,
          ...overrides,
        };
        set({ isLoading: true });
        try {
          const r = await call(() => cmd.listProfiles(query), "Failed to fetch profiles");
          if (seq !== fetchSeq) return;
          set({ profiles: r.items, total: r.total, fleet: r.fleet ?? null, isLoading: false, error: null });
        } catch (error) {
          // An answer to an older request is dropped, failures included.
          if (seq !== fetchSeq) return;
          set({ isLoading: false });
          fail(error, "Failed to fetch profiles");
        }
      },
      setPage: (page) => {
        set({ page: Math.max(1, Math.floor(page)) });
        void refetch();
      },
      setLimit: (limit) => {
        set({ limit, page: 1 });
        void refetch();
      },
      setGroupFilter: (groupFilter) => {
        set({ groupFilter, page: 1 });
        void refetch();
      },
      setStatusFilter: (statusFilter) => {
        set({ statusFilter, page: 1 });
        void refetch();
      },
      setSearch: (search) => {
        set({ search, page: 1 });
        if (searchTimer !== null) clearT(searchTimer);
        searchTimer = null;
        if (!search) {
          void refetch();
          return;
        }
        searchTimer = setT(() => {
          searchTimer = null;
          void refetch();
        }, SEARCH_DELAY_MS);
      },
      resetFilters: () => {
        if (searchTimer !== null) clearT(searchTimer);
        searchTimer = null;
        set({ search: "", groupFilter: "all", statusFilter: "all", page: 1 });
        void refetch();
      },
      setSelected: (ids) =>
        set((s) => {
          const selectedIds = [...new Set(ids)];
          return { selectedIds, selectedNames: namesOf(selectedIds, s.profiles, s.selectedNames) };
        }),
      toggleSelected: (id) =>
        set((s) => {
          const selectedIds = s.selectedIds.includes(id) ? s.selectedIds.filter((x) => x !== id) : [...s.selectedIds, id];
          return { selectedIds, selectedNames: namesOf(selectedIds, s.profiles, s.selectedNames) };
        }),

      createProfile: async (req) => {
        try {
          const created = await call(() => cmd.createProfile(req), "Failed to create profile");
          set((s) => withCreated(s, created));
          return created;
        } catch (error) {
          return fail(error, "Failed to create profile");
        }
      },
      updateProfile: async (req) => {
        try {
          const updated = await call(() => cmd.updateProfile(req), "Failed to update profile");
          set((s) => ({ profiles: s.profiles.map((p) => (p.id === updated.id ? updated : p)) }));
          return updated;
        } catch (error) {
          return fail(error, "Failed to update profile");
        }
      },
      deleteProfiles: async (ids) => {
        let deleted: number;
        try {
          deleted = await call(() => cmd.deleteProfiles(ids), "Failed to delete profiles");
        } catch (error) {
          return fail(error, "Failed to delete profiles");
        }
        const gone = new Set(ids);
        set((s) => {
          const total = Math.max(0, s.total - deleted);
          const lastPage = Math.max(1, Math.ceil(total / s.limit));
          // Until the next answer: the count only, since what the deleted held is not known.
          const fleet = s.fleet && { ...s.fleet, total: Math.max(0, s.fleet.total - deleted) };
          return {
            fleet,
            profiles: s.profiles.filter((p) => !gone.has(p.id)),
            selectedIds: s.selectedIds.filter((id) => !gone.has(id)),
            selectedNames: without(s.selectedNames, gone),
            profileErrors: without(s.profileErrors, gone),
            activeModes: without(s.activeModes, gone),
            total,
            page: Math.min(s.page, lastPage),
          };
        });
        if (get().total > 0) await refetch();
        return deleted;
      },

      startProfile: async (id, mode, customUrl) => {
        const row = get().profiles.find((p) => p.id === id);
        if (row && (isStarting(row.status) || isRunning(row.status))) {
          throw new AlreadyActiveError(row.name, isStarting(row.status) ? "starting" : "running");
        }
        set((s) => ({ profileErrors: without(s.profileErrors, [id]) }));
        patchRow(id, { status: "STARTING" });
        const before = seen(id);
        const asked: LaunchMode = mode;
        const running = runningStatus(asked);
        const succeed = (pid: number | null | undefined) => {
          set((s) => ({ activeModes: { ...s.activeModes, [id]: asked } }));
          if (seen(id) === before) patchRow(id, { status: running, ...(pid != null ? { pid } : {}) });
          else if (pid != null) patchRow(id, { pid });
        };
        let session: ActiveSessionInfo;
        try {
          session = await call(() => cmd.startProfile(id, mode, customUrl ?? null), "Failed to start profile");
        } catch (error) {
          const text = error instanceof Error ? error.message : String(error);
          if (codeOf(error) === "ProfileAlreadyRunning") {
            succeed(null);
            return;
          }
          // Another start of it is under way (another window, a workflow): its events tell the rest.
          if (codeOf(error) === "ProfileAlreadyStarting") throw new AlreadyActiveError(row?.name ?? id, "starting");
          // Nothing runs after a failed start: the profile is idle, with the reason beside it.
          set((s) => ({ profileErrors: { ...s.profileErrors, [id]: text } }));
          if (seen(id) === before) patchRow(id, { status: "IDLE", pid: null });
          return fail(error, "Failed to start profile");
        }
        succeed(session.pid);
      },
      stopProfile: async (id) => {
        const row = get().profiles.find((p) => p.id === id);
        if (row && (row.status === "IDLE" || isStopping(row.status))) return;
        patchRow(id, { status: "STOPPING" });
        const before = seen(id);
        try {
          await call(() => cmd.stopProfile(id), "Failed to stop profile");
        } catch (error) {
          if (seen(id) === before) patchRow(id, { status: "ERROR" });
          return fail(error, "Failed to stop profile");
        }
        set((s) => ({ activeModes: without(s.activeModes, [id]) }));
        if (seen(id) === before) patchRow(id, { status: "IDLE", pid: null });
      },
      stopAllProfiles: async () => {
        try {
          const stopped = await call(() => cmd.stopAllProfiles(), "Failed to stop all profiles");
          set((s) => ({ profiles: s.profiles.map((p) => ({ ...p, status: "IDLE", pid: null })), activeModes: {} }));
          return stopped;
        } catch (error) {
          return fail(error, "Failed to stop all profiles");
        }
      },
      exportProfilesCsv: async (ids) => {
        try {
          return await call(() => cmd.exportProfilesCsv(ids && ids.length ? ids : null), "Failed to export profiles");
        } catch (error) {
          return fail(error, "Failed to export profiles");
        }
      },
      batchImportProfiles: async (rows) => {
        try {
          const summary = await call(() => cmd.batchImportProfiles(rows), "Failed to batch import profiles");
          await refetch();
          return summary;
        } catch (error) {
          return fail(error, "Failed to batch import profiles");
        }
      },
      batchAssignGroup: async (ids, group) => {
        try {
          const n = await call(() => cmd.batchAssignGroup(ids, group), "Failed to batch assign group");
          const chosen = new Set(ids);
          set((s) => ({ profiles: s.profiles.map((p) => (chosen.has(p.id) ? { ...p, group_name: group } : p)) }));
          return n;
        } catch (error) {
          return fail(error, "Failed to batch assign group");
        }
      },
      batchCloneProfiles: async (req) => {
        try {
          const summary = await call(() => cmd.batchCloneProfiles(req), "Failed to batch clone profiles");
          await refetch();
          return summary;
        } catch (error) {
          return fail(error, "Failed to batch clone profiles");
        }
      },

      applyStatus: (id, status) => {
        eventSeq.set(id, seen(id) + 1);
        set((s) => {
          const mode = runningMode(status);
          let activeModes = s.activeModes;
          if (status === "IDLE") activeModes = without(activeModes, [id]);
          else if (mode) activeModes = { ...activeModes, [id]: mode };
          // A start error stays until the profile starts again: the idle that follows a failed
          // start does not clear it.
          const profileErrors = mode ? without(s.profileErrors, [id]) : s.profileErrors;
          return {
            activeModes,
            profileErrors,
            profiles: s.profiles.map((p) => (p.id === id ? { ...p, status, ...(status === "IDLE" ? { pid: null } : {}) } : p)),
          };
        });
      },
      setNetworkWait: (id, wait) =>
        set((s) => ({
          profiles: s.profiles.map((p) => {
            if (p.id !== id) return p;
            const next = { ...p };
            if (wait === null) delete next.network_wait;
            else next.network_wait = wait;
            return next;
          }),
        })),
      recordProxyCheck: (key, check) => {
        pendingChecks.set(key, check);
        if (checksTimer !== null) return;
        checksTimer = setT(() => {
          checksTimer = null;
          const fresh = Object.fromEntries(pendingChecks);
          pendingChecks.clear();
          set((s) => ({ proxyChecks: { ...s.proxyChecks, ...fresh } }));
        }, CHECKS_FLUSH_MS);
      },
    };
  });
}

export const profilesStore = createProfileStore({ commands });

let first: Promise<void> | null = null;
// The first fetch of the page's profile list, started once; it settles (failures are logged).
export function firstProfileFetch(): Promise<void> {
  first ??= profilesStore
    .getState()
    .fetchProfiles()
    .catch((error: unknown) => console.error("Failed initial profile fetch:", error));
  return first;
}

export function useProfiles<T>(select: (s: ProfilesState) => T): T {
  return useStore(profilesStore, select);
}

declare global {
  interface Window {
    __profileStore?: typeof profilesStore;
  }
}
if (typeof window !== "undefined") window.__profileStore = profilesStore;

// update_profile takes the whole editable record; unchanged fields are sent as they are.
export function updateBase(p: ProfileRow) {
  return {
    id: p.id,
    name: p.name,
    group_name: p.group_name,
    notes: p.notes,
    os_platform: p.os_platform,
    chrome_version: p.chrome_version,
    screen_resolution: p.screen_resolution,
    proxy: p.proxy,
    execution_policy: p.execution_policy,
    start_url: p.start_url ?? null,
    assigned_workflow_id: p.assigned_workflow_id ?? null,
    tags: null,
  };
}
