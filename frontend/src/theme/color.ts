// Colours in OKLCH (OKLab from linear sRGB) and sRGB with the standard transfer function.

export interface Oklch {
  l: number;
  c: number;
  h: number;
}
export interface Parsed extends Oklch {
  alpha: number | null; // null: the input had no alpha
}

const toLinear = (v: number) => (v <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4);
const fromLinear = (v: number) => (v <= 0.0031308 ? 12.92 * v : 1.055 * v ** (1 / 2.4) - 0.055);

export function srgbToOklch(r: number, g: number, b: number): Oklch {
  const lr = toLinear(r);
  const lg = toLinear(g);
  const lb = toLinear(b);
  const l = Math.cbrt(0.4122214708 * lr + 0.5363325363 * lg + 0.0514459929 * lb);
  const m = Math.cbrt(0.2119034982 * lr + 0.6806995451 * lg + 0.1073969566 * lb);
  const s = Math.cbrt(0.0883024619 * lr + 0.2817188376 * lg + 0.6299787005 * lb);
  const L = 0.2104542553 * l + 0.793617785 * m - 0.0040720468 * s;
  const A = 1.9779984951 * l - 2.428592205 * m + 0.4505937099 * s;
  const B = 0.0259040371 * l + 0.7827717662 * m - 0.808675766 * s;
  const c = Math.hypot(A, B);
  let h = (Math.atan2(B, A) * 180) / Math.PI;
  if (h < 0) h += 360;
  return { l: L, c, h: c < 1e-9 ? 0 : h };
}

// Linear-light-free sRGB channels (0..1, unclamped).
export function oklchToSrgb({ l, c, h }: Oklch): [number, number, number] {
  const hr = (h * Math.PI) / 180;
  const A = c * Math.cos(hr);
  const B = c * Math.sin(hr);
  const l_ = (l + 0.3963377774 * A + 0.2158037573 * B) ** 3;
  const m_ = (l - 0.1055613458 * A - 0.0638541728 * B) ** 3;
  const s_ = (l - 0.0894841775 * A - 1.291485548 * B) ** 3;
  const r = 4.0767416621 * l_ - 3.3077115913 * m_ + 0.2309699292 * s_;
  const g = -1.2684380046 * l_ + 2.6097574011 * m_ - 0.3413193965 * s_;
  const b = -0.0041960863 * l_ - 0.7034186147 * m_ + 1.707614701 * s_;
  return [fromLinear(r), fromLinear(g), fromLinear(b)];
}

const UNREADABLE: Parsed = { l: 0.5, c: 0, h: 0, alpha: null };

export function parseColor(text: string): Parsed {
  const s = text.trim();
  const hex = /^#([0-9a-f]{3}|[0-9a-f]{6})$/i.exec(s);
  if (hex?.[1]) {
    const digits = hex[1].length === 3 ? [...hex[1]].map((d) => d + d).join("") : hex[1];
    const n = (i: number) => parseInt(digits.slice(i, i + 2), 16) / 255;
    return { ...srgbToOklch(n(0), n(2), n(4)), alpha: null };
  }
  const fn = /^rgba?\(\s*([^)]*)\)$/i.exec(s);
  if (fn?.[1] !== undefined) {
    const parts = fn[1].split(",").map((p) => Number(p.trim()));
    if ((parts.length === 3 || parts.length === 4) && parts.every(Number.isFinite)) {
      const [r = 0, g = 0, b = 0, a = 1] = parts;
      return { ...srgbToOklch(r / 255, g / 255, b / 255), alpha: parts.length === 4 ? a : 1 };
    }
  }
  return UNREADABLE;
}

const clamp01 = (v: number) => Math.min(1, Math.max(0, v));

function inGamut(rgb: [number, number, number]): boolean {
  return rgb.every((v) => v >= -0.0005 && v <= 1.0005);
}

// The colour at the same lightness and hue with the largest chroma (up to its own) that sRGB
// can show, found by 24 halvings.
export function gamutMap(color: Oklch): Oklch {
  const l = clamp01(color.l);
  const c0 = Math.max(0, color.c);
  if (inGamut(oklchToSrgb({ l, c: c0, h: color.h }))) return { l, c: c0, h: color.h };
  let lo = 0;
  let hi = c0;
  for (let i = 0; i < 24; i++) {
    const mid = (lo + hi) / 2;
    if (inGamut(oklchToSrgb({ l, c: mid, h: color.h }))) lo = mid;
    else hi = mid;
  }
  return { l, c: lo, h: color.h };
}

function channels(color: Oklch): [number, number, number] {
  return oklchToSrgb(gamutMap(color)).map((v) => Math.round(clamp01(v) * 255)) as [number, number, number];
}

export function toHex(color: Oklch): string {
  return "#" + channels(color).map((v) => v.toString(16).padStart(2, "0")).join("");
}

export function toRgba(color: Oklch, alpha: number): string {
  const [r, g, b] = channels(color);
  return `rgba(${r}, ${g}, ${b}, ${alpha})`;
}

export function luminance(text: string): number {
  const p = parseColor(text);
  const [r, g, b] = oklchToSrgb(p).map((v) => toLinear(clamp01(v))) as [number, number, number];
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

export function contrast(a: string, b: string): number {
  const la = luminance(a);
  const lb = luminance(b);
  return (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05);
}

// Moves the lightness by 0.005 a step (darker over light references) until the colour reaches
// the ratio against every reference, or the lightness runs out; returns hex.
export function readable(color: Oklch, references: readonly string[], ratio: number): string {
  let candidate = toHex(color);
  if (references.length === 0) return candidate;
  const meets = (hex: string) => references.every((r) => contrast(hex, r) >= ratio);
  if (meets(candidate)) return candidate;
  const mean = references.reduce((sum, r) => sum + luminance(r), 0) / references.length;
  const step = mean > 0.18 ? -0.005 : 0.005;
  let l = color.l;
  while (true) {
    l = Math.min(1, Math.max(0, l + step));
    candidate = toHex({ ...color, l });
    if (meets(candidate) || l <= 0 || l >= 1) return candidate;
  }
}
