import { describe, expect, it, vi } from "vitest";

import { commandEntries, filterEntries, moveSelection, type CommandActions } from "./commandCenter";

// A stand-in translation: German-looking texts for a few keys, the key itself for the rest.
const german: Record<string, string> = {
  "nav.proxies": "Proxys",
  "command.section_preferences": "Einstellungen",
  "command.toggle_theme": "Hell oder dunkel",
};
const t = (key: string) => german[key] ?? key;

function actions(): CommandActions {
  return {
    openScreen: vi.fn(),
    newProfile: vi.fn(),
    batchImport: vi.fn(),
    bulkProxyTest: vi.fn(),
    emergencyStop: vi.fn(),
    reopenChecklist: vi.fn(),
    toggleTheme: vi.fn(),
    setLanguage: vi.fn(),
  };
}

describe("command center", () => {
  const a = actions();
  const entries = commandEntries(t, a);

  it("lists every screen, the agent's without a shortcut hint, and every language with both names", () => {
    const nav = entries.filter((e) => e.section === "navigation");
    expect(nav.map((e) => [e.id, e.hint ?? null])).toEqual([
      ["nav:profiles", "G P"],
      ["nav:proxies", "G X"],
      ["nav:runs", "G R"],
      ["nav:agent", null],
      ["nav:workflows", "G W"],
      ["nav:cluster", "G C"],
      ["nav:ai_mcp", "G A"],
      ["nav:logs", "G L"],
      ["nav:settings", "G S"],
    ]);
    expect(entries.find((e) => e.id === "pref:lang:vi")?.label).toBe("🇻🇳 Tiếng Việt (Vietnamese)");
    expect(entries.find((e) => e.id === "quick:new_profile")?.hint).toBe("N");
  });

  it.each([
    ["proxys", ["nav:proxies"]], // the translated label
    ["PROXIES", ["nav:proxies"]], // the English label, without regard to case
    ["light and dark", ["pref:theme"]],
    ["bulk proxy", ["quick:bulk_proxy_test"]],
  ])("filtered by %j shows %j", (query, ids) => {
    expect(filterEntries(entries, query, t).map((e) => e.id)).toEqual(ids);
  });

  it("matches a section's name in either language", () => {
    const bySection = (q: string) => filterEntries(entries, q, t).map((e) => e.section);
    expect(new Set(bySection("einstellungen"))).toEqual(new Set(["preferences"]));
    expect(bySection("preferences & settings")).toHaveLength(13);
    expect(filterEntries(entries, "   ", t)).toHaveLength(entries.length);
  });

  it("runs the entry's own action", () => {
    entries.find((e) => e.id === "nav:logs")?.run();
    entries.find((e) => e.id === "pref:lang:ja")?.run();
    expect(a.openScreen).toHaveBeenCalledWith("logs");
    expect(a.setLanguage).toHaveBeenCalledWith("ja");
  });

  it.each([
    [0, 1, 3, 1],
    [2, 1, 3, 0],
    [0, -1, 3, 2],
    [0, 1, 0, 0],
  ])("moving from %i by %i among %i lands on %i", (from, delta, count, to) => {
    expect(moveSelection(from, delta, count)).toBe(to);
  });
});
