// Checking for an update and downloading it; the restart that installs it is restart.ts.

import { createStore, type StoreApi } from "zustand/vanilla";
import { useStore } from "zustand";

import { errorText } from "../../ipc/errors";
import { uiStore } from "../../shared/ui";
import { shellUpdater, type PendingUpdate, type Updater } from "./updater";

export type UpdateStatus = "idle" | "checking" | "downloading" | "ready" | "error";

export interface UpdateState {
  status: UpdateStatus;
  version: string | null;
  currentVersion: string | null;
  releaseDate: string | null;
  body: string | null;
  downloadProgress: { downloadedBytes: number; totalBytes: number | null; percentage: number | null };
  errorMessage: string | null;
  installErrorMessage: string | null;
  isManualCheck: boolean;
  pending: PendingUpdate | null;
  check: (manual?: boolean) => Promise<void>;
  download: () => Promise<void>;
  dismissError: () => Promise<void>;
}

const NO_PROGRESS = { downloadedBytes: 0, totalBytes: null, percentage: null };

export const FIRST_CHECK_MS = 5_000;
export const CHECK_EVERY_MS = 21_600_000;

export function createUpdateStore(updater: Updater, onReady: () => void): StoreApi<UpdateState> {
  let busy = false;
  const store = createStore<UpdateState>((set, get) => {
    const closePending = async () => {
      const p = get().pending;
      if (!p) return;
      set({ pending: null });
      await p.close().catch((error: unknown) => console.warn("Could not close the earlier update:", error));
    };
    return {
      status: "idle",
      version: null,
      currentVersion: null,
      releaseDate: null,
      body: null,
      downloadProgress: NO_PROGRESS,
      errorMessage: null,
      installErrorMessage: null,
      isManualCheck: false,
      pending: null,
      check: async (manual = false) => {
        const { status } = get();
        if (busy || status === "checking" || status === "downloading" || status === "ready") return;
        busy = true;
        try {
          await closePending();
          set({ status: "checking", isManualCheck: manual, errorMessage: null });
          const found = await updater.check();
          if (!found) {
            set({ status: "idle" });
            return;
          }
          set({
            version: found.version,
            currentVersion: found.currentVersion,
            releaseDate: found.date,
            body: found.body,
            pending: found,
            downloadProgress: NO_PROGRESS,
          });
        } catch (error) {
          set({ status: "error", errorMessage: errorText(error) });
          return;
        } finally {
          busy = false;
        }
        await get().download();
      },
      download: async () => {
        const { pending, status } = get();
        if (!pending || busy || !(status === "checking" || status === "idle" || status === "error")) return;
        busy = true;
        set({ status: "downloading" });
        try {
          await pending.download((e) => {
            const p = get().downloadProgress;
            if (e.event === "Started") set({ downloadProgress: { ...p, totalBytes: e.data.contentLength ?? null } });
            else if (e.event === "Progress") {
              const downloadedBytes = p.downloadedBytes + e.data.chunkLength;
              const percentage = p.totalBytes && p.totalBytes > 0 ? Math.min(100, Math.round((downloadedBytes / p.totalBytes) * 100)) : null;
              set({ downloadProgress: { ...p, downloadedBytes, percentage } });
            } else if (p.totalBytes !== null) set({ downloadProgress: { ...p, percentage: 100 } });
          });
          set({ status: "ready" });
          onReady();
        } catch (error) {
          set({ status: "error", errorMessage: errorText(error) });
        } finally {
          busy = false;
        }
      },
      dismissError: async () => {
        await closePending();
        set({ status: "idle", errorMessage: null });
      },
    };
  });
  return store;
}

export const updateStore = createUpdateStore(shellUpdater, () =>
  uiStore.getState().pushToast({ type: "success", title: { key: "update.ready_title" }, message: { key: "update.ready_body" } }),
);

export function useUpdate<T>(select: (s: UpdateState) => T): T {
  return useStore(updateStore, select);
}

// Silent checks: 5 s after start, then every 6 hours. Returns the stop.
export function startAutomaticChecks(store: StoreApi<UpdateState> = updateStore): () => void {
  const run = () => {
    void store.getState().check(false).then(() => {
      const s = store.getState();
      if (s.status === "error" && !s.isManualCheck) console.warn("Background update check failed:", s.errorMessage);
    });
  };
  const first = setTimeout(run, FIRST_CHECK_MS);
  const every = setInterval(run, CHECK_EVERY_MS);
  return () => {
    clearTimeout(first);
    clearInterval(every);
  };
}
