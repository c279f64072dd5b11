import { describe, expect, it, vi } from "vitest";

import { createI18n, fill, type Loader } from "./i18n";
import type { Catalog } from "./languages";

const en: Catalog = { "nav.profiles": "Profiles", "agent.turn_error.network": "Network error", "time.seconds_ago": "{count}s ago" };
const viCat: Catalog = { "nav.profiles": "Hồ sơ", "agent.turn_error.network": "Lỗi mạng" };
const deCat: Catalog = { "nav.profiles": "Profile" };

function memoryStorage(initial: Record<string, string> = {}) {
  const data = new Map(Object.entries(initial));
  return { getItem: (k: string) => data.get(k) ?? null, setItem: (k: string, v: string) => void data.set(k, v), data };
}

function deferred() {
  let resolve!: (c: Catalog) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<{ default: Catalog }>((res, rej) => {
    resolve = (c) => res({ default: c });
    reject = rej;
  });
  return { loader: (() => promise) as Loader, resolve, reject };
}

describe("fill", () => {
  it.each([
    ["{count}s ago", { count: 5 }, "5s ago"],
    ["{{count}} and {count}", { count: 3 }, "3 and 3"],
    ["{a}{a}{b}", { a: "x" }, "xx{b}"],
    ["{count}", { count: "$&" }, "$&"],
    ["no placeholders", { count: 1 }, "no placeholders"],
  ])("%s with %o gives %s", (text, values, expected) => {
    expect(fill(text, values)).toBe(expected);
  });
});

describe("lookup", () => {
  it("falls back to English, then to the key", async () => {
    const i = createI18n({ english: en, loaders: { vi: async () => ({ default: viCat }), de: async () => ({ default: deCat }) } });
    await i.setLang("de");
    expect(i.t("nav.profiles")).toBe("Profile");
    expect(i.t("agent.turn_error.network")).toBe("Network error");
    expect(i.t("no.such_key")).toBe("no.such_key");
    await i.setLang("vi");
    expect(i.t("agent.turn_error.network")).toBe("Lỗi mạng");
  });
});

describe("choosing the language", () => {
  it.each([[{}], [{ brindlecrest_lang: "xx" }]])("starts in Vietnamese with %o stored", async (stored) => {
    const i = createI18n({ english: en, storage: memoryStorage(stored), loaders: { vi: async () => ({ default: viCat }) } });
    await i.init();
    expect(i.store.getState().lang).toBe("vi");
    expect(i.t("nav.profiles")).toBe("Hồ sơ");
  });

  it("ends in the language chosen last even when an earlier load finishes later", async () => {
    const de = deferred();
    const i = createI18n({ english: en, loaders: { de: de.loader, ja: async () => ({ default: {} }) } });
    const german = i.setLang("de");
    await i.setLang("ja");
    de.resolve(deCat);
    await german;
    expect(i.store.getState().lang).toBe("ja");
  });

  it("keeps the language when a catalogue fails to load, and tries again later", async () => {
    let calls = 0;
    const logError = vi.fn();
    const i = createI18n({
      english: en,
      logError,
      loaders: {
        vi: async () => ({ default: viCat }),
        de: async () => {
          calls += 1;
          if (calls === 1) throw new Error("offline");
          return { default: deCat };
        },
      },
    });
    await i.setLang("vi");
    await i.setLang("de");
    expect(i.store.getState().lang).toBe("vi");
    expect(logError).toHaveBeenCalledWith('Failed to load language "de":', expect.any(Error));
    await i.setLang("de");
    expect(i.store.getState().lang).toBe("de");
  });

  it("stores the choice and maps an unsupported code to Vietnamese", async () => {
    const storage = memoryStorage();
    const i = createI18n({ english: en, storage, loaders: { vi: async () => ({ default: viCat }) } });
    await i.setLang("klingon");
    expect(i.store.getState().lang).toBe("vi");
    expect(storage.data.get("brindlecrest_lang")).toBe("vi");
  });

  it("waits for one load when a catalogue is asked for twice, and names unknown codes", async () => {
    const de = deferred();
    const loader = vi.fn(de.loader);
    const i = createI18n({ english: en, loaders: { de: loader } });
    const a = i.loadCatalog("de");
    const b = i.loadCatalog("de");
    de.resolve(deCat);
    expect(await a).toBe(await b);
    expect(loader).toHaveBeenCalledTimes(1);
    await expect(i.loadCatalog("xx")).rejects.toThrow("Unknown locale: xx");
  });

  it("renders in English when the saved language cannot load, naming it still", async () => {
    const logError = vi.fn();
    const i = createI18n({
      english: en,
      logError,
      storage: memoryStorage({ brindlecrest_lang: "de" }),
      loaders: { de: () => Promise.reject(new Error("gone")) },
    });
    await i.init();
    expect(i.store.getState().lang).toBe("de");
    expect(i.t("nav.profiles")).toBe("Profiles");
    expect(logError).toHaveBeenCalledWith("Failed to load the saved language; falling back to English:", expect.any(Error));
  });

  it("tells the language whose texts are shown: English while the saved one cannot load, then each one chosen", async () => {
    const shown: string[] = [];
    let vi = 0;
    const i = createI18n({
      english: en,
      logError: () => {},
      onShown: (code) => shown.push(code),
      storage: memoryStorage(),
      loaders: {
        vi: async () => {
          if (++vi === 1) throw new Error("offline");
          return { default: viCat };
        },
        de: async () => ({ default: deCat }),
      },
    });
    await i.init();
    await i.setLang("vi");
    await i.setLang("en");
    await i.setLang("de");
    expect(shown).toEqual(["en", "vi", "en", "de"]);
  });
});
