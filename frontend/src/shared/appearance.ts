import { createStore } from "zustand/vanilla";
import { useStore } from "zustand";

import { computeOverrides, OUTPUT_SET, readCombo, type ColorCombo, type Contrast } from "../theme/combos";
import type { Theme } from "../theme/palette";

export type ThemeMode = "system" | "light" | "dark";
export type Corners = "sharp" | "default" | "rounded";
export const SCALES = [0.9, 1, 1.1, 1.25] as const;

const KEYS = {
  mode: "brindlecrest_theme_mode",
  combo: "brindlecrest_theme_combo",
  contrast: "brindlecrest_theme_contrast",
  corners: "brindlecrest_theme_corners",
  scale: "brindlecrest_ui_scale",
} as const;

function read(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}
function write(key: string, value: string | null): void {
  try {
    if (value === null) localStorage.removeItem(key);
    else localStorage.setItem(key, value);
  } catch {
    // The choice still applies to this page.
  }
}

export function readScale(text: string | null): number {
  const n = Number(text);
  return (SCALES as readonly number[]).includes(n) ? n : 1;
}

function systemDark(): boolean {
  return typeof matchMedia !== "undefined" && matchMedia("(prefers-color-scheme: dark)").matches;
}

interface AppearanceState {
  mode: ThemeMode;
  theme: Theme;
  combo: ColorCombo | null;
  contrast: Contrast;
  corners: Corners;
  scale: number;
  setMode: (mode: ThemeMode) => void;
  setCombo: (combo: ColorCombo | null) => void;
  setContrast: (c: Contrast) => void;
  setCorners: (c: Corners) => void;
  // Calls the window's zoom; the choice is kept only when the call succeeds.
  setScale: (scale: number, zoom: (factor: number) => Promise<boolean>) => Promise<boolean>;
}

function comboFromStorage(): ColorCombo | null {
  const text = read(KEYS.combo);
  if (!text) return null;
  try {
    return readCombo(JSON.parse(text));
  } catch {
    return null;
  }
}

function initial(): Pick<AppearanceState, "mode" | "theme" | "combo" | "contrast" | "corners" | "scale"> {
  const stored = read(KEYS.mode);
  const mode: ThemeMode = stored === "system" || stored === "dark" || stored === "light" ? stored : "light";
  const corners = read(KEYS.corners);
  return {
    mode,
    theme: mode === "system" ? (systemDark() ? "dark" : "light") : mode,
    combo: comboFromStorage(),
    contrast: read(KEYS.contrast) === "high" ? "high" : "default",
    corners: corners === "sharp" || corners === "rounded" ? corners : "default",
    scale: readScale(read(KEYS.scale)),
  };
}

export const appearanceStore = createStore<AppearanceState>((set, get) => ({
  ...initial(),
  setMode: (mode) => {
    write(KEYS.mode, mode);
    set({ mode, theme: mode === "system" ? (systemDark() ? "dark" : "light") : mode });
  },
  setCombo: (combo) => {
    write(KEYS.combo, combo === null ? null : JSON.stringify(combo));
    set({ combo });
  },
  setContrast: (contrast) => {
    write(KEYS.contrast, contrast === "default" ? null : contrast);
    set({ contrast });
  },
  setCorners: (corners) => {
    write(KEYS.corners, corners);
    set({ corners });
  },
  setScale: async (scale, zoom) => {
    const previous = get().scale;
    set({ scale });
    const ok = await zoom(scale).catch(() => false);
    if (ok) write(KEYS.scale, scale === 1 ? null : String(scale));
    else set({ scale: previous });
    return ok;
  },
}));

// Puts the appearance on the document: theme class and attribute, colour scheme, corners and
// the recomputed colour variables (the others are removed so the style sheet shows through).
export function applyAppearance(doc: Document, s: AppearanceState): void {
  const root = doc.documentElement;
  root.classList.remove(s.theme === "dark" ? "light" : "dark");
  root.classList.add(s.theme);
  root.setAttribute("data-theme", s.theme);
  root.style.colorScheme = s.theme;
  if (s.corners === "default") root.removeAttribute("data-corners");
  else root.setAttribute("data-corners", s.corners);
  const overrides = computeOverrides(s.combo, s.theme, s.contrast);
  for (const el of [root, doc.body]) {
    if (!el) continue;
    for (const k of OUTPUT_SET) {
      const v = overrides[k];
      if (v === undefined) el.style.removeProperty(k);
      else el.style.setProperty(k, v);
    }
  }
}

// Where the click that changes the theme was, so that the new look grows from it.
let revealFrom: { x: number; y: number } | null = null;
export function themeChangeFrom(x: number, y: number): void {
  revealFrom = { x, y };
}

export function looksAlike(a: AppearanceState, b: AppearanceState): boolean {
  return a.theme === b.theme && a.contrast === b.contrast && a.corners === b.corners && JSON.stringify(a.combo) === JSON.stringify(b.combo);
}

type ViewTransitionDocument = Document & {
  startViewTransition?: (update: () => void) => { ready: Promise<void>; finished: Promise<void> };
};

// Applies a change of appearance with a short transition: a circle growing from the click that
// asked for it, else a fade; at once when the look stays the same, without transition support or
// when the system asks for reduced motion.
export function applyAppearanceChange(doc: Document, next: AppearanceState, previous: AppearanceState): void {
  const from = revealFrom;
  revealFrom = null;
  const vdoc = doc as ViewTransitionDocument;
  const reduced = typeof matchMedia !== "undefined" && matchMedia("(prefers-reduced-motion: reduce)").matches;
  if (looksAlike(next, previous) || !vdoc.startViewTransition || reduced) {
    applyAppearance(doc, next);
    return;
  }
  const root = doc.documentElement;
  if (from) root.classList.add("theme-reveal");
  const transition = vdoc.startViewTransition(() => applyAppearance(doc, next));
  if (from) {
    const view = doc.defaultView;
    const w = view?.innerWidth ?? 0;
    const h = view?.innerHeight ?? 0;
    const radius = Math.hypot(Math.max(from.x, w - from.x), Math.max(from.y, h - from.y));
    transition.ready
      .then(() => {
        root.animate(
          { clipPath: [`circle(0px at ${from.x}px ${from.y}px)`, `circle(${radius}px at ${from.x}px ${from.y}px)`] },
          { duration: 480, easing: "ease-out", pseudoElement: "::view-transition-new(root)" },
        );
      })
      .catch(() => {});
  }
  transition.finished.finally(() => root.classList.remove("theme-reveal")).catch(() => {});
}

export function followSystemTheme(): void {
  if (typeof matchMedia === "undefined") return;
  matchMedia("(prefers-color-scheme: dark)").addEventListener("change", (e) => {
    if (appearanceStore.getState().mode === "system") appearanceStore.setState({ theme: e.matches ? "dark" : "light" });
  });
}

export function useAppearance<T>(select: (s: AppearanceState) => T): T {
  return useStore(appearanceStore, select);
}
