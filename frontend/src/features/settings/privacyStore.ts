import { createStore, type StoreApi } from "zustand/vanilla";
import { useStore } from "zustand";

import { commands, type AppErrorDto, type Result, type TelemetryConsent, type TelemetryQueueDto } from "../../bindings";
import { errorText } from "../../ipc/errors";

export const QUEUE_LIMIT = 200;

export interface PrivacyState {
  consent: TelemetryConsent | null;
  queue: TelemetryQueueDto | null;
  isSaving: boolean;
  error: string | null;
  generation: number;
  load: () => Promise<void>;
  loadQueue: () => Promise<void>;
  // Saves both choices; true when the back end took them, even if a newer request overtook it.
  setConsent: (crashReports: boolean, usageAnalytics: boolean) => Promise<boolean>;
  deleteData: () => Promise<boolean>;
}

type Call<T> = () => Promise<Result<T, AppErrorDto>>;
export interface PrivacyApi {
  getConsent: Call<TelemetryConsent>;
  setConsent: (crash: boolean, usage: boolean) => Promise<Result<TelemetryConsent, AppErrorDto>>;
  getQueue: Call<TelemetryQueueDto>;
  deleteData: Call<TelemetryConsent>;
}

export const shellPrivacy: PrivacyApi = {
  getConsent: () => commands.getTelemetryConsent(),
  setConsent: (c, u) => commands.setTelemetryConsent(c, u),
  getQueue: () => commands.getPendingTelemetry(QUEUE_LIMIT),
  deleteData: () => commands.deleteTelemetryData(),
};

export function createPrivacyStore(api: PrivacyApi): StoreApi<PrivacyState> {
  return createStore<PrivacyState>((set, get) => {
    // Every request takes a generation; only the newest one's answer changes what is shown.
    const run = async <T>(call: Call<T>, apply: (data: T) => Partial<PrivacyState>, saving: boolean): Promise<boolean> => {
      const mine = get().generation + 1;
      set({ generation: mine, ...(saving ? { isSaving: true } : {}) });
      let ok = false;
      let patch: Partial<PrivacyState>;
      try {
        const r = await call();
        ok = r.status === "ok";
        patch = r.status === "ok" ? { ...apply(r.data), error: null } : { error: errorText(r.error) };
      } catch (e) {
        patch = { error: errorText(e) };
      }
      if (mine === get().generation) set(patch);
      if (saving) set({ isSaving: false });
      return ok;
    };
    return {
      consent: null,
      queue: null,
      isSaving: false,
      error: null,
      generation: 0,
      load: async () => {
        await run(api.getConsent, (consent) => ({ consent }), false);
        await get().loadQueue();
      },
      loadQueue: async () => {
        await run(api.getQueue, (queue) => ({ queue }), false);
      },
      setConsent: async (crash, usage) => {
        const ok = await run(() => api.setConsent(crash, usage), (consent) => ({ consent }), true);
        if (ok) await get().loadQueue();
        return ok;
      },
      deleteData: async () => {
        const ok = await run(api.deleteData, (consent) => ({ consent }), true);
        if (ok) await get().loadQueue();
        return ok;
      },
    };
  });
}

export const privacyStore = createPrivacyStore(shellPrivacy);

export function usePrivacy<T>(select: (s: PrivacyState) => T): T {
  return useStore(privacyStore, select);
}
