import { createStore } from "zustand/vanilla";
import { useStore } from "zustand";

export const SCREENS = ["profiles", "proxies", "runs", "agent", "workflows", "cluster", "ai_mcp", "logs", "settings"] as const;
export type ScreenId = (typeof SCREENS)[number];

export function isScreen(id: unknown): id is ScreenId {
  return typeof id === "string" && (SCREENS as readonly string[]).includes(id);
}

export type ToastType = "success" | "warning" | "error" | "info";
export interface Toast {
  id: string;
  type: ToastType;
  title: string;
  message?: string;
  action?: { label: string; run: () => void };
  createdAt: number;
  duration: number; // ms; 0 keeps it until dismissed
}
export interface ToastInput {
  type: ToastType;
  title: string;
  message?: string;
  action?: Toast["action"];
  id?: string;
  duration?: number;
}

export const DEFAULT_TOAST_MS = 4500;

interface UiState {
  activeNav: ScreenId;
  previousNav: ScreenId | null;
  sidebarCollapsed: boolean;
  toasts: Toast[];
  setActiveNav: (id: ScreenId) => void;
  toggleSidebar: () => void;
  pushToast: (toast: ToastInput) => string;
  dismissToast: (id: string) => void;
}

const timers = new Map<string, ReturnType<typeof setTimeout>>();

export const uiStore = createStore<UiState>((set, get) => ({
  activeNav: "profiles",
  previousNav: null,
  sidebarCollapsed: false,
  toasts: [],
  setActiveNav: (id) => {
    const current = get().activeNav;
    if (id === current) return;
    set({ activeNav: id, previousNav: current });
  },
  toggleSidebar: () => set((s) => ({ sidebarCollapsed: !s.sidebarCollapsed })),
  pushToast: (input) => {
    const now = Date.now();
    const id = input.id ?? `toast-${now}-${Math.random().toString(36).slice(2, 9).padEnd(7, "0")}`;
    const toast: Toast = {
      id,
      type: input.type,
      title: input.title,
      createdAt: now,
      duration: input.duration ?? DEFAULT_TOAST_MS,
      ...(input.message !== undefined ? { message: input.message } : {}),
      ...(input.action !== undefined ? { action: input.action } : {}),
    };
    set((s) => ({ toasts: [...s.toasts.filter((x) => x.id !== id), toast] }));
    if (toast.duration > 0) {
      clearTimeout(timers.get(id));
      timers.set(
        id,
        setTimeout(() => get().dismissToast(id), toast.duration),
      );
    }
    return id;
  },
  dismissToast: (id) => {
    clearTimeout(timers.get(id));
    timers.delete(id);
    set((s) => ({ toasts: s.toasts.filter((x) => x.id !== id) }));
  },
}));

export function useUi<T>(select: (s: UiState) => T): T {
  return useStore(uiStore, select);
}

declare global {
  interface Window {
    __uiStore?: typeof uiStore;
  }
}
if (typeof window !== "undefined") window.__uiStore = uiStore;
