import { createStore } from "zustand/vanilla";
import { useStore } from "zustand";

import type { SystemMetricsPayload } from "../bindings";

export const METRICS_HISTORY = 30;

export interface MetricsState {
  current: SystemMetricsPayload | null;
  history: (SystemMetricsPayload & { at: number })[];
  // Why no reading could be had, while none ever was; the header says so instead of guessing.
  unavailable: string | null;
  received: (m: SystemMetricsPayload, at?: number) => void;
  failed: (reason: string) => void;
}

export const metricsStore = createStore<MetricsState>((set, get) => ({
  current: null,
  history: [],
  unavailable: null,
  received: (m, at = Date.now()) =>
    set((s) => ({ current: m, unavailable: null, history: [...s.history, { ...m, at }].slice(-METRICS_HISTORY) })),
  failed: (reason) => {
    if (!get().current) set({ unavailable: reason });
  },
}));

export function useMetrics<T>(select: (s: MetricsState) => T): T {
  return useStore(metricsStore, select);
}
