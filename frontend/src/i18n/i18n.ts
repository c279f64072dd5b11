import { createStore, type StoreApi } from "zustand/vanilla";

import { DEFAULT_LANG, isSupportedLang, LANG_STORAGE_KEY, type Catalog, type LangCode } from "./languages";

export type Values = Readonly<Record<string, string | number>>;
export type Loader = () => Promise<{ default: Catalog }>;

// Fills "{{name}}" and "{name}" with the value, in one pass per name. Placeholders without a
// value stay as written; there is no escaping and no plural form.
export function fill(text: string, values?: Values): string {
  if (!values) return text;
  let out = text;
  for (const [name, value] of Object.entries(values)) {
    const escaped = name.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
    out = out.replace(new RegExp(`\\{\\{${escaped}\\}\\}|\\{${escaped}\\}`, "g"), () => String(value));
  }
  return out;
}

export interface I18nOptions {
  english: Catalog;
  loaders: Partial<Record<LangCode, Loader>>;
  storage?: Pick<Storage, "getItem" | "setItem"> | null;
  logError?: (message: string, error: unknown) => void;
  // Told the language whose texts are shown, whenever that may have changed: the stored choice
  // once its catalogue is in, else English.
  onShown?: (code: LangCode) => void;
}

export interface I18n {
  store: StoreApi<{ lang: LangCode }>;
  t: (key: string, values?: Values) => string;
  setLang: (code: string) => Promise<void>;
  // Picks the stored language and loads its catalogue, before the first rendering.
  init: () => Promise<void>;
  loadCatalog: (code: string) => Promise<Catalog>;
}

export function createI18n(options: I18nOptions): I18n {
  const { english, loaders, storage = null } = options;
  const logError = options.logError ?? ((message, error) => console.error(message, error));
  const loaded = new Map<LangCode, Catalog>([["en", english]]);
  const pending = new Map<LangCode, Promise<Catalog>>();
  const store = createStore<{ lang: LangCode }>(() => ({ lang: DEFAULT_LANG }));
  let generation = 0;
  const shown = (): void => {
    const lang = store.getState().lang;
    options.onShown?.(loaded.has(lang) ? lang : "en");
  };

  function loadCatalog(code: string): Promise<Catalog> {
    if (!isSupportedLang(code)) return Promise.reject(new Error(`Unknown locale: ${code}`));
    const have = loaded.get(code);
    if (have) return Promise.resolve(have);
    const inFlight = pending.get(code);
    if (inFlight) return inFlight;
    const loader = loaders[code];
    if (!loader) return Promise.reject(new Error(`Unknown locale: ${code}`));
    const load = loader().then(
      (module) => {
        loaded.set(code, module.default);
        pending.delete(code);
        return module.default;
      },
      (error: unknown) => {
        // Forgotten, so that a later request tries again.
        pending.delete(code);
        throw error;
      },
    );
    pending.set(code, load);
    return load;
  }

  function t(key: string, values?: Values): string {
    const text = loaded.get(store.getState().lang)?.[key] ?? english[key] ?? key;
    return fill(text, values);
  }

  async function setLang(requested: string): Promise<void> {
    const code: LangCode = isSupportedLang(requested) ? requested : DEFAULT_LANG;
    const mine = ++generation;
    try {
      storage?.setItem(LANG_STORAGE_KEY, code);
    } catch {
      // Storage may be full or refused; the choice still applies to this page.
    }
    if (loaded.has(code)) {
      store.setState({ lang: code });
      shown();
      return;
    }
    try {
      await loadCatalog(code);
      if (mine === generation) {
        store.setState({ lang: code });
        shown();
      }
    } catch (error) {
      logError(`Failed to load language "${code}":`, error);
    }
  }

  async function init(): Promise<void> {
    let stored: string | null = null;
    try {
      stored = storage?.getItem(LANG_STORAGE_KEY) ?? null;
    } catch {
      stored = null;
    }
    const code: LangCode = isSupportedLang(stored) ? stored : DEFAULT_LANG;
    store.setState({ lang: code });
    try {
      await loadCatalog(code);
    } catch (error) {
      // The texts then come from English by the lookup rule; the language stays as stored.
      logError("Failed to load the saved language; falling back to English:", error);
    }
    shown();
  }

  return { store, t, setLang, init, loadCatalog };
}
