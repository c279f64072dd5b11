import { describe, expect, it } from "vitest";

import { LANGUAGES } from "./languages";
import en from "./locales/en";

const ONLY_EN_VI = ["agent", "ai_usage", "appearance", "run_diagnosis", "toast", "tray", "update_restart", "workflow_analysis"];
const placeholders = (s: string) => [...s.matchAll(/\{\{?(\w+)\}?\}/g)].map((m) => m[0]).sort();

describe("catalogues", () => {
  it("Vietnamese has exactly the English keys", async () => {
    const vi = (await import("./locales/vi")).default;
    expect(Object.keys(vi).sort()).toEqual(Object.keys(en).sort());
  });

  it.each(LANGUAGES.filter((l) => l.code !== "en" && l.code !== "vi").map((l) => l.code))(
    "%s holds English keys only, none of the English-and-Vietnamese areas, with the same placeholders",
    async (code) => {
      const catalog = (await import(`./locales/${code}.ts`)).default as Record<string, string>;
      for (const [key, text] of Object.entries(catalog)) {
        expect(en[key], key).toBeDefined();
        expect(ONLY_EN_VI).not.toContain(key.split(".")[0]);
        expect(placeholders(text), key).toEqual(placeholders(en[key] ?? ""));
      }
    },
  );

  it("every partial catalogue has the same keys", async () => {
    const keySets = await Promise.all(
      LANGUAGES.filter((l) => l.code !== "en" && l.code !== "vi").map(async (l) =>
        Object.keys((await import(`./locales/${l.code}.ts`)).default).sort().join(","),
      ),
    );
    expect(new Set(keySets).size).toBe(1);
  });
});
