import { describe, expect, it } from "vitest";

import { contrast, parseColor, toHex } from "./color";
import { computeOverrides, fullValues, OUTPUT_SET, readCombo, suggestions } from "./combos";
import { LIGHT } from "./palette";

describe("stored combinations", () => {
  it.each<[string, unknown, unknown]>([
    ["neutral as a text", { primary: 10, secondary: 20, neutral: "30", vividness: 1 }, null],
    ["an infinite primary", { primary: Infinity, secondary: 20, neutral: null, vividness: 1 }, null],
    ["not an object", "ocean", null],
    ["missing vividness", { primary: 1, secondary: 2, neutral: null }, null],
    ["hues outside 0 to 360", { primary: -30, secondary: 390, neutral: 720, vividness: 1 }, { primary: 330, secondary: 30, neutral: 0, vividness: 1 }],
    ["a vividness of 0", { primary: 1, secondary: 2, neutral: null, vividness: 0 }, { primary: 1, secondary: 2, neutral: null, vividness: 0.2 }],
  ])("%s", (_name, stored, read) => {
    expect(readCombo(stored)).toEqual(read);
  });
});

describe("colour overrides", () => {
  it("override nothing without a combination at default contrast", () => {
    expect(computeOverrides(null, "light", "default")).toEqual({});
    expect(computeOverrides(null, "dark", "default")).toEqual({});
  });

  it("keep the light accent readable on white for every primary hue", () => {
    for (let h = 0; h < 360; h += 7) {
      const o = computeOverrides({ primary: h, secondary: h, neutral: null, vividness: 1 }, "light", "default");
      expect(contrast(o["--color-accent"] ?? "", "#ffffff"), `hue ${h}`).toBeGreaterThanOrEqual(4.5);
    }
  });

  it("keep tinted greys readable on the tinted backgrounds", () => {
    for (const theme of ["light", "dark"] as const) {
      const v = fullValues({ primary: 200, secondary: 235, neutral: 230, vividness: 1 }, theme, "default");
      for (const bg of ["--color-bg-canvas", "--color-bg-surface-1", "--color-bg-surface-card"]) {
        expect(contrast(v["--color-fg-secondary"] ?? "", v[bg] ?? ""), `${theme} ${bg}`).toBeGreaterThanOrEqual(4.5);
      }
    }
  });

  it("raise contrast even without a combination, and give the full set", () => {
    const o = computeOverrides(null, "light", "high");
    expect(contrast(o["--color-fg-secondary"] ?? "", LIGHT["--color-bg-canvas"] ?? "")).toBeGreaterThanOrEqual(7);
    expect(o["--color-stroke-focus"]).toBe(o["--color-accent-tint"]);
    expect(Object.keys(fullValues(null, "dark", "high")).sort()).toEqual([...OUTPUT_SET].sort());
  });

  it("offer the five harmonies around the base hue", () => {
    expect(suggestions(350, 0.1, false).map((s) => [s.kind, s.combo.secondary, s.combo.neutral, s.combo.vividness])).toEqual([
      ["monochromatic", 350, null, 0.2],
      ["analogous", 20, null, 0.2],
      ["complementary", 170, null, 0.2],
      ["split", 140, null, 0.2],
      ["triadic", 110, null, 0.2],
    ]);
    expect(suggestions(10, 1, true)[1]?.combo.neutral).toBe(340);
  });
});

describe("colour reading", () => {
  it.each([
    ["#0f6cbd", "#0f6cbd"],
    ["#fff", "#ffffff"],
    ["rgb(15, 108, 189)", "#0f6cbd"],
    ["rgba(0, 120, 130, 0.1)", "#007882"],
  ])("%s round-trips as %s", (text, hex) => {
    expect(toHex(parseColor(text))).toBe(hex);
  });

  it("reads an unreadable colour as mid grey", () => {
    expect(parseColor("blue")).toEqual({ l: 0.5, c: 0, h: 0, alpha: null });
    expect(parseColor("rgba(1, 2, 3, 0.4)").alpha).toBe(0.4);
  });
});
