// A shared clock for texts that read the time ("5m ago"): one timer for the whole page, running
// only while something shows such a text.

import { useSyncExternalStore } from "react";

export const CLOCK_TICK_MS = 5000;

let now = Date.now();
const listeners = new Set<() => void>();
let timer: ReturnType<typeof setInterval> | null = null;

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  if (timer === null) {
    now = Date.now();
    timer = setInterval(() => {
      now = Date.now();
      for (const l of [...listeners]) l();
    }, CLOCK_TICK_MS);
  }
  return () => {
    listeners.delete(listener);
    if (listeners.size === 0 && timer !== null) {
      clearInterval(timer);
      timer = null;
    }
  };
}

// The time now, renewed every few seconds while a component reads it.
export function useNow(): number {
  return useSyncExternalStore(subscribe, () => now);
}
