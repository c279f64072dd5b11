import { LANGUAGES } from "../i18n/languages";
import en from "../i18n/locales/en";
import type { ScreenId } from "../shared/ui";
import { ALL_SCREENS } from "./screens";

export type CommandSection = "navigation" | "quick_actions" | "preferences";
export const COMMAND_SECTIONS: readonly CommandSection[] = ["navigation", "quick_actions", "preferences"];

export interface CommandEntry {
  id: string;
  section: CommandSection;
  label: string; // in the interface's language
  english: string; // the English default, also matched by the filter
  hint?: string;
  run: () => void;
}

export interface CommandActions {
  openScreen: (id: ScreenId) => void;
  newProfile: () => void;
  batchImport: () => void;
  bulkProxyTest: () => void;
  emergencyStop: () => void;
  reopenChecklist: () => void;
  toggleTheme: () => void;
  setLanguage: (code: string) => void;
}

export const sectionKey = (s: CommandSection) => `command.section_${s}`;

export function commandEntries(t: (key: string) => string, a: CommandActions): CommandEntry[] {
  const keyed = (id: string, section: CommandSection, key: string, run: () => void, hint?: string): CommandEntry => ({
    id,
    section,
    label: t(key),
    english: en[key] ?? key,
    run,
    ...(hint ? { hint } : {}),
  });
  return [
    ...ALL_SCREENS.map((s) =>
      keyed(`nav:${s.id}`, "navigation", s.labelKey, () => a.openScreen(s.id), s.letter ? `G ${s.letter.toUpperCase()}` : undefined),
    ),
    keyed("quick:new_profile", "quick_actions", "command.new_profile", a.newProfile, "N"),
    keyed("quick:batch_import", "quick_actions", "command.batch_import", a.batchImport),
    keyed("quick:bulk_proxy_test", "quick_actions", "command.bulk_proxy_test", a.bulkProxyTest),
    keyed("quick:emergency_stop", "quick_actions", "command.emergency_stop", a.emergencyStop),
    keyed("quick:checklist", "quick_actions", "command.reopen_checklist", a.reopenChecklist),
    keyed("pref:theme", "preferences", "command.toggle_theme", a.toggleTheme),
    ...LANGUAGES.map((l) => {
      const label = `${l.flag} ${l.nativeName} (${l.englishName})`;
      return { id: `pref:lang:${l.code}`, section: "preferences" as const, label, english: label, run: () => a.setLanguage(l.code) };
    }),
  ];
}

// Matches, without regard to case, the translated label, the English one and the section's
// name in either language.
export function filterEntries(entries: readonly CommandEntry[], query: string, t: (key: string) => string): CommandEntry[] {
  const q = query.trim().toLowerCase();
  if (!q) return [...entries];
  return entries.filter((e) =>
    [e.label, e.english, t(sectionKey(e.section)), en[sectionKey(e.section)] ?? ""].some((text) => text.toLowerCase().includes(q)),
  );
}

// Up and Down wrap around the list.
export function moveSelection(index: number, delta: number, count: number): number {
  if (count <= 0) return 0;
  return (((index + delta) % count) + count) % count;
}
