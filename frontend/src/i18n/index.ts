import { useStore } from "zustand";

import { createI18n, type Values } from "./i18n";
import type { LangCode } from "./languages";
import en from "./locales/en";

export { LANGUAGES, aiLanguageOf, type LangCode } from "./languages";
export type { Values } from "./i18n";

function safeStorage(): Storage | null {
  try {
    return typeof localStorage === "undefined" ? null : localStorage;
  } catch {
    return null;
  }
}

// Every catalogue but English is a script of its own, loaded on first use.
export const i18n = createI18n({
  english: en,
  storage: safeStorage(),
  // The page declares the language it shows, for screen readers, hyphenation and fonts.
  onShown: (code) => {
    if (typeof document !== "undefined") document.documentElement.lang = code;
  },
  loaders: {
    vi: () => import("./locales/vi"),
    "zh-CN": () => import("./locales/zh-CN"),
    ja: () => import("./locales/ja"),
    ko: () => import("./locales/ko"),
    de: () => import("./locales/de"),
    fr: () => import("./locales/fr"),
    es: () => import("./locales/es"),
    "pt-BR": () => import("./locales/pt-BR"),
    id: () => import("./locales/id"),
    th: () => import("./locales/th"),
    tr: () => import("./locales/tr"),
  },
});

export const t = (key: string, values?: Values): string => i18n.t(key, values);
export const setLang = (code: string): Promise<void> => i18n.setLang(code);
export const currentLang = (): LangCode => i18n.store.getState().lang;

// Components re-render when the language changes.
export function useLang(): LangCode {
  return useStore(i18n.store, (s) => s.lang);
}
export function useT(): (key: string, values?: Values) => string {
  useLang();
  return t;
}
