import { contrast, gamutMap, parseColor, readable, toHex, toRgba, type Oklch } from "./color";
import { basePalette, type Theme } from "./palette";

export type Contrast = "default" | "high";

export interface ColorCombo {
  primary: number;
  secondary: number;
  neutral: number | null;
  vividness: number;
}

export const DEFAULT_HUE = 252;

const clampVividness = (v: number) => Math.min(1, Math.max(0.2, v));
const hue = (h: number) => ((h % 360) + 360) % 360;

// A stored combination is used only when its fields are finite numbers (neutral may be null).
export function readCombo(value: unknown): ColorCombo | null {
  if (typeof value !== "object" || value === null) return null;
  const v = value as Record<string, unknown>;
  const finite = (x: unknown): x is number => typeof x === "number" && Number.isFinite(x);
  if (!finite(v.primary) || !finite(v.secondary) || !finite(v.vividness)) return null;
  if (v.neutral !== null && !finite(v.neutral)) return null;
  return {
    primary: hue(v.primary),
    secondary: hue(v.secondary),
    neutral: v.neutral === null ? null : hue(v.neutral as number),
    vividness: clampVividness(v.vividness),
  };
}

export function combosEqual(a: ColorCombo | null, b: ColorCombo | null): boolean {
  if (a === null || b === null) return a === b;
  return a.primary === b.primary && a.secondary === b.secondary && a.neutral === b.neutral && a.vividness === b.vividness;
}

export const PRESETS: readonly { id: string; combo: ColorCombo | null; harmony: Harmony }[] = [
  { id: "brindlecrest", combo: null, harmony: "analogous" },
  { id: "ocean", combo: { primary: 200, secondary: 235, neutral: 230, vividness: 1 }, harmony: "analogous" },
  { id: "emerald", combo: { primary: 160, secondary: 130, neutral: 170, vividness: 1 }, harmony: "analogous" },
  { id: "amethyst", combo: { primary: 295, secondary: 325, neutral: 285, vividness: 1 }, harmony: "analogous" },
  { id: "sunset", combo: { primary: 45, secondary: 15, neutral: 70, vividness: 1 }, harmony: "analogous" },
  { id: "rose", combo: { primary: 10, secondary: 190, neutral: null, vividness: 1 }, harmony: "complementary" },
  { id: "twilight", combo: { primary: 277, secondary: 67, neutral: 277, vividness: 1 }, harmony: "split" },
  { id: "graphite", combo: { primary: 255, secondary: 255, neutral: null, vividness: 0.2 }, harmony: "monochromatic" },
];

export type Harmony = "monochromatic" | "analogous" | "complementary" | "split" | "triadic";
export const HARMONIES: readonly { kind: Harmony; label: string; secondary: number; neutral: number }[] = [
  { kind: "monochromatic", label: "Monochromatic", secondary: 0, neutral: 0 },
  { kind: "analogous", label: "Analogous", secondary: 30, neutral: -30 },
  { kind: "complementary", label: "Complementary", secondary: 180, neutral: 180 },
  { kind: "split", label: "Split-complementary", secondary: 150, neutral: 210 },
  { kind: "triadic", label: "Triadic", secondary: 120, neutral: 240 },
];

export function suggestions(base: number, vividness: number, tint: boolean): { kind: Harmony; combo: ColorCombo }[] {
  return HARMONIES.map((h) => ({
    kind: h.kind,
    combo: {
      primary: hue(base),
      secondary: hue(base + h.secondary),
      neutral: tint ? hue(base + h.neutral) : null,
      vividness: clampVividness(vividness),
    },
  }));
}

const BACKGROUNDS = [
  "--color-bg-canvas",
  "--color-bg-canvas-subtle",
  "--color-bg-surface-1",
  "--color-bg-surface-2",
  "--color-bg-surface-card",
  "--color-bg-surface-card-hover",
] as const;
const TINTED = [
  ...BACKGROUNDS,
  "--color-bg-surface-3",
  "--color-bg-surface-elevated",
  "--color-bg-surface-flyout",
  "--color-fg-primary",
  "--color-fg-disabled",
  "--color-stroke-decorative",
  "--color-stroke-subtle",
  "--color-stroke-card",
  "--color-scrollbar-track",
  "--color-scrollbar-thumb",
] as const;
const GREYS: readonly [string, number][] = [
  ["--color-fg-secondary", 4.5],
  ["--color-fg-tertiary", 4.5],
  ["--color-stroke-accessible", 3],
];
export const OUTPUT_SET: readonly string[] = [
  ...TINTED,
  ...GREYS.map(([k]) => k),
  "--color-bg-island",
  "--color-scrollbar-thumb-hover",
  "--color-accent",
  "--color-accent-hover",
  "--color-accent-pressed",
  "--color-accent-subtle",
  "--color-accent-subtle-border",
  "--color-accent-tint",
  "--color-stroke-focus",
  "--color-focus-ring",
  "--color-brand-cyan",
  "--color-brand-cyan-hover",
  "--color-brand-cyan-subtle",
];

function neutralChroma(theme: Theme, l: number): number {
  const edge = Math.min(l, 1 - l);
  return theme === "light" ? Math.min(0.045, 0.2 * edge) : Math.min(0.035, 0.12 * edge);
}

// The variables a combination and contrast recolour; only those that change are returned.
export function computeOverrides(combo: ColorCombo | null, theme: Theme, level: Contrast): Record<string, string> {
  const base = basePalette(theme);
  const out: Record<string, string> = {};
  const get = (k: string) => out[k] ?? base[k] ?? "#000000";
  const onAccent = base["--color-fg-on-accent"] ?? "#ffffff";
  const tintBase = base["--color-accent-tint"] ?? "";
  const thumbFollowsTint = (base["--color-scrollbar-thumb-hover"] ?? "").toLowerCase() === tintBase.toLowerCase();

  if (combo) {
    const v = clampVividness(combo.vividness);
    const n = combo.neutral;
    const tinted = (k: string): Oklch => {
      const p = parseColor(base[k] ?? "");
      return { l: p.l, c: neutralChroma(theme, p.l), h: n ?? 0 };
    };
    if (n !== null) {
      for (const k of TINTED) out[k] = toHex(tinted(k));
      const island = parseColor(base["--color-bg-island"] ?? "");
      out["--color-bg-island"] = toRgba(tinted("--color-bg-island"), island.alpha ?? 1);
    }
    const refs = BACKGROUNDS.map(get);
    if (n !== null) for (const [k, ratio] of GREYS) out[k] = readable(tinted(k), refs, ratio);

    const accentBase = parseColor(base["--color-accent"] ?? "");
    const accent = readable({ l: accentBase.l, c: accentBase.c * v, h: combo.primary }, [onAccent], 4.5);
    out["--color-accent"] = accent;
    const shift = parseColor(accent).l - accentBase.l;
    for (const k of ["--color-accent-hover", "--color-accent-pressed"]) {
      const b = parseColor(base[k] ?? "");
      out[k] = readable({ l: b.l + shift, c: b.c * v, h: combo.primary }, [onAccent], 4.5);
    }
    const accentColor = gamutMap(parseColor(accent));
    for (const [k, fallback] of [
      ["--color-accent-subtle", 0.1],
      ["--color-accent-subtle-border", 0.3],
    ] as const) {
      out[k] = toRgba(accentColor, parseColor(base[k] ?? "").alpha ?? fallback);
    }

    const tint = parseColor(tintBase);
    const tintValue = readable({ l: tint.l, c: tint.c * v, h: combo.primary }, refs, 4.5);
    out["--color-accent-tint"] = tintValue;
    out["--color-stroke-focus"] = tintValue;
    out["--color-focus-ring"] = tintValue;
    if (thumbFollowsTint) out["--color-scrollbar-thumb-hover"] = tintValue;
    else if (n !== null) out["--color-scrollbar-thumb-hover"] = toHex(tinted("--color-scrollbar-thumb-hover"));

    const cyan = parseColor(base["--color-brand-cyan"] ?? "");
    const highlight = readable({ l: cyan.l, c: cyan.c * v, h: combo.secondary }, refs, 4.5);
    out["--color-brand-cyan"] = highlight;
    const cyanHover = parseColor(base["--color-brand-cyan-hover"] ?? "");
    out["--color-brand-cyan-hover"] = readable(
      { l: cyanHover.l + (parseColor(highlight).l - cyan.l), c: cyanHover.c * v, h: combo.secondary },
      refs,
      4.5,
    );
    out["--color-brand-cyan-subtle"] = toRgba(
      gamutMap(parseColor(highlight)),
      parseColor(base["--color-brand-cyan-subtle"] ?? "").alpha ?? 0.1,
    );
  }

  if (level === "high") {
    const refs = BACKGROUNDS.map(get);
    const adjust = (k: string, ratio: number) => (out[k] = readable(parseColor(get(k)), refs, ratio));
    for (const k of ["--color-fg-secondary", "--color-fg-tertiary", "--color-brand-cyan", "--color-brand-cyan-hover"]) {
      adjust(k, 7);
    }
    adjust("--color-stroke-accessible", 4.5);
    for (const k of ["--color-stroke-decorative", "--color-stroke-subtle", "--color-stroke-card"]) adjust(k, 2);
    const tintWas = get("--color-accent-tint");
    const thumbWasTint = get("--color-scrollbar-thumb-hover").toLowerCase() === tintWas.toLowerCase();
    const tint = adjust("--color-accent-tint", 7);
    out["--color-stroke-focus"] = tint;
    out["--color-focus-ring"] = tint;
    if (thumbWasTint) out["--color-scrollbar-thumb-hover"] = tint;
    const lowest = (c: string) => Math.min(...refs.map((r) => contrast(c, r)));
    for (const k of ["--color-accent", "--color-accent-hover", "--color-accent-pressed"]) {
      const current = get(k);
      const candidate = readable(parseColor(current), [onAccent], 7);
      if (candidate !== current && lowest(candidate) >= lowest(current)) out[k] = candidate;
    }
    if ("--color-accent" in out) {
      const a = gamutMap(parseColor(get("--color-accent")));
      out["--color-accent-subtle"] = toRgba(a, parseColor(get("--color-accent-subtle")).alpha ?? 0.1);
      out["--color-accent-subtle-border"] = toRgba(a, parseColor(get("--color-accent-subtle-border")).alpha ?? 0.3);
    }
  }
  return out;
}

// Every variable of the output set: computed, or the theme's base value.
export function fullValues(combo: ColorCombo | null, theme: Theme, level: Contrast): Record<string, string> {
  const base = basePalette(theme);
  const over = computeOverrides(combo, theme, level);
  return Object.fromEntries(OUTPUT_SET.map((k) => [k, over[k] ?? base[k] ?? ""]));
}
