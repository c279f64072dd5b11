// The interface languages, in the order of the language menus.
export const LANGUAGES = [
  { code: "en", englishName: "English", nativeName: "English", flag: "🇬🇧" },
  { code: "vi", englishName: "Vietnamese", nativeName: "Tiếng Việt", flag: "🇻🇳" },
  { code: "zh-CN", englishName: "Simplified Chinese", nativeName: "简体中文", flag: "🇨🇳" },
  { code: "ja", englishName: "Japanese", nativeName: "日本語", flag: "🇯🇵" },
  { code: "ko", englishName: "Korean", nativeName: "한국어", flag: "🇰🇷" },
  { code: "de", englishName: "German", nativeName: "Deutsch", flag: "🇩🇪" },
  { code: "fr", englishName: "French", nativeName: "Français", flag: "🇫🇷" },
  { code: "es", englishName: "Spanish", nativeName: "Español", flag: "🇪🇸" },
  { code: "pt-BR", englishName: "Brazilian Portuguese", nativeName: "Português (Brasil)", flag: "🇧🇷" },
  { code: "id", englishName: "Indonesian", nativeName: "Bahasa Indonesia", flag: "🇮🇩" },
  { code: "th", englishName: "Thai", nativeName: "ไทย", flag: "🇹🇭" },
  { code: "tr", englishName: "Turkish", nativeName: "Türkçe", flag: "🇹🇷" },
] as const;

export type LangCode = (typeof LANGUAGES)[number]["code"];

// A first start, or a stored code that is not supported, opens in Vietnamese.
export const DEFAULT_LANG: LangCode = "vi";
export const LANG_STORAGE_KEY = "brindlecrest_lang";

export function isSupportedLang(code: unknown): code is LangCode {
  return typeof code === "string" && LANGUAGES.some((l) => l.code === code);
}

// The back end's AI features speak Vietnamese or English.
export function aiLanguageOf(lang: LangCode): "vi" | "en" {
  return lang === "vi" ? "vi" : "en";
}

export type Catalog = Readonly<Record<string, string>>;
