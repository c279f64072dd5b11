import { createStore } from "zustand/vanilla";
import { useStore } from "zustand";

import type { CreateProfileDto } from "../bindings";
import type { ProfileRow } from "./profiles";
import type { Values } from "../i18n";

export const SCREENS = ["profiles", "proxies", "runs", "agent", "workflows", "cluster", "ai_mcp", "logs", "settings"] as const;
export type ScreenId = (typeof SCREENS)[number];

export function isScreen(id: unknown): id is ScreenId {
  return typeof id === "string" && (SCREENS as readonly string[]).includes(id);
}

export type ToastType = "success" | "warning" | "error" | "info";
// A text key with its values is looked up when the toast is drawn, so a toast follows a language
// change made while it is on screen; a plain string (a back-end message) is shown as it is.
export type ToastText = string | { readonly key: string; readonly values?: Values };
export function toastText(text: ToastText, t: (key: string, values?: Values) => string): string {
  return typeof text === "string" ? text : t(text.key, text.values);
}
export interface Toast {
  id: string;
  type: ToastType;
  title: ToastText;
  message?: ToastText;
  action?: { label: ToastText; run: () => void };
  createdAt: number;
  duration: number; // ms; 0 keeps it until dismissed
  // How many times the same notice was given while it showed.
  count: number;
}
export interface ToastInput {
  type: ToastType;
  title: ToastText;
  message?: ToastText;
  action?: Toast["action"];
  id?: string;
  duration?: number;
}

export const DEFAULT_TOAST_MS = 4500;

export type DrawerMode = "create" | "edit" | "clone";
export interface ProfileDrawer {
  open: boolean;
  mode: DrawerMode;
  editing: ProfileRow | null;
  cloning: ProfileRow | null;
  draft: Partial<CreateProfileDto> | null;
}

// The name a clone is offered: the source's name with " (Copy)", or " (Copy N)" with the first
// free N from 2 when that is taken (names compared trimmed, without regard to case).
export function cloneName(source: string, existing: readonly string[]): string {
  const taken = new Set(existing.map((n) => n.trim().toLowerCase()));
  const first = `${source} (Copy)`;
  if (!taken.has(first.trim().toLowerCase())) return first;
  for (let n = 2; ; n++) {
    const candidate = `${source} (Copy ${n})`;
    if (!taken.has(candidate.trim().toLowerCase())) return candidate;
  }
}

export type PanelKind = "profile" | "proxy" | "run";
export interface SidePanel {
  open: boolean;
  id: string | null;
}

interface UiState {
  activeNav: ScreenId;
  previousNav: ScreenId | null;
  sidebarCollapsed: boolean;
  toasts: Toast[];
  drawer: ProfileDrawer;
  inspector: { open: boolean; profile: ProfileRow | null };
  panels: Record<PanelKind, SidePanel>;
  batchImportOpen: boolean;
  bulkProxyTestOpen: boolean;
  commandCenterOpen: boolean;
  // The profiles screen shows its getting-started checklist again.
  checklistRequested: boolean;
  openDrawer: (mode: DrawerMode, profile?: ProfileRow, existingNames?: readonly string[]) => void;
  closeDrawer: () => void;
  openInspector: (profile: ProfileRow) => void;
  closeInspector: () => void;
  // An identifier opens the panel on it; null closes the panel.
  setPanel: (kind: PanelKind, id: string | null) => void;
  setBatchImport: (open: boolean) => void;
  setBulkProxyTest: (open: boolean) => void;
  setCommandCenter: (open: boolean) => void;
  requestChecklist: (requested: boolean) => void;
  // A modal of the application's own other than the command center is open.
  modalOpen: () => boolean;
  setActiveNav: (id: ScreenId) => void;
  toggleSidebar: () => void;
  pushToast: (toast: ToastInput) => string;
  dismissToast: (id: string) => void;
  // A toast under the pointer stays until the pointer leaves it, then runs out its time again.
  holdToast: (id: string, held: boolean) => void;
}

const sameText = (a: ToastText | undefined, b: ToastText | undefined) => JSON.stringify(a) === JSON.stringify(b);
function sameToast(shown: Toast, next: ToastInput): boolean {
  return (
    shown.type === next.type &&
    sameText(shown.title, next.title) &&
    sameText(shown.message, next.message) &&
    sameText(shown.action?.label, next.action?.label)
  );
}

const timers = new Map<string, ReturnType<typeof setTimeout>>();

export const uiStore = createStore<UiState>((set, get) => ({
  activeNav: "profiles",
  previousNav: null,
  sidebarCollapsed: false,
  toasts: [],
  drawer: { open: false, mode: "create", editing: null, cloning: null, draft: null },
  inspector: { open: false, profile: null },
  panels: { profile: { open: false, id: null }, proxy: { open: false, id: null }, run: { open: false, id: null } },
  batchImportOpen: false,
  bulkProxyTestOpen: false,
  commandCenterOpen: false,
  checklistRequested: false,
  openDrawer: (mode, profile, existingNames = []) => {
    if (mode === "clone" && profile) {
      const draft: Partial<CreateProfileDto> = {
        name: cloneName(profile.name, existingNames),
        group_name: profile.group_name,
        notes: profile.notes,
        start_url: profile.start_url ?? null,
        assigned_workflow_id: profile.assigned_workflow_id ?? null,
        os_platform: profile.os_platform,
        chrome_version: profile.chrome_version,
        screen_resolution: profile.screen_resolution,
        proxy: profile.proxy,
        execution_policy: profile.execution_policy,
        tags: profile.tags,
      };
      set({ drawer: { open: true, mode, editing: null, cloning: profile, draft } });
    } else {
      set({ drawer: { open: true, mode, editing: mode === "edit" ? (profile ?? null) : null, cloning: null, draft: null } });
    }
  },
  closeDrawer: () => set((s) => ({ drawer: { ...s.drawer, open: false } })),
  openInspector: (profile) => set({ inspector: { open: true, profile } }),
  closeInspector: () => set((s) => ({ inspector: { ...s.inspector, open: false } })),
  setPanel: (kind, id) => set((s) => ({ panels: { ...s.panels, [kind]: { open: id !== null, id } } })),
  setBatchImport: (open) => set({ batchImportOpen: open }),
  setBulkProxyTest: (open) => set({ bulkProxyTestOpen: open }),
  setCommandCenter: (open) => set({ commandCenterOpen: open }),
  requestChecklist: (requested) => set({ checklistRequested: requested }),
  modalOpen: () => {
    const s = get();
    return s.drawer.open || s.batchImportOpen || s.bulkProxyTestOpen;
  },
  setActiveNav: (id) => {
    const current = get().activeNav;
    if (id === current) return;
    set({ activeNav: id, previousNav: current });
  },
  toggleSidebar: () => set((s) => ({ sidebarCollapsed: !s.sidebarCollapsed })),
  pushToast: (input) => {
    const now = Date.now();
    // The same notice again while it shows is counted on it, not stacked.
    const same = input.id === undefined ? get().toasts.find((x) => sameToast(x, input)) : undefined;
    const id = same?.id ?? input.id ?? `toast-${now}-${Math.random().toString(36).slice(2, 9).padEnd(7, "0")}`;
    const toast: Toast = {
      id,
      type: input.type,
      title: input.title,
      createdAt: now,
      duration: input.duration ?? DEFAULT_TOAST_MS,
      count: (same?.count ?? 0) + 1,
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
  holdToast: (id, held) => {
    const toast = get().toasts.find((x) => x.id === id);
    if (!toast || toast.duration <= 0) return;
    clearTimeout(timers.get(id));
    timers.delete(id);
    if (!held) timers.set(id, setTimeout(() => get().dismissToast(id), toast.duration));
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
