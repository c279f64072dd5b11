import { createStore } from "zustand/vanilla";
import { useStore } from "zustand";

import type { DesktopUser } from "../bindings";

// The sign-in state and the log lines the screens follow.
interface SessionState {
  isAuthenticated: boolean;
  user: DesktopUser | null;
  expiresAt: number | null;
  signingIn: boolean;
  signInError: string | null;
  logsOpen: boolean;
  logEntries: unknown[];
}

export const sessionStore = createStore<SessionState>(() => ({
  isAuthenticated: false,
  user: null,
  expiresAt: null,
  signingIn: false,
  signInError: null,
  logsOpen: false,
  logEntries: [],
}));

export function useSession<T>(select: (s: SessionState) => T): T {
  return useStore(sessionStore, select);
}
