// The profile list's display rules that do not need the page: sorting the loaded rows, the
// virtual window of drawn rows, the tags shown, the fingerprint shield's state, and the
// getting-started checklist record.

import type { ProfileRow, RowStatus } from "../../shared/profiles";
import { runningMode } from "../../shared/profiles";
import type { SystemMetricsPayload } from "../../bindings";
import { CHECKLIST_STEPS, type ChecklistStep, type Onboarding } from "../../shared/onboarding";

export type SortKey = "status" | "name" | "proxy" | "os" | "updated";
export interface Sort {
  key: SortKey;
  ascending: boolean;
}
export const INITIAL_SORT: Sort = { key: "updated", ascending: false };

// Case and accents do not count; digit runs compare as numbers.
const collator = new Intl.Collator(undefined, { sensitivity: "base", numeric: true });

function sortText(p: ProfileRow, key: Exclude<SortKey, "updated">): string {
  switch (key) {
    case "status":
      return p.status;
    case "name":
      return p.name;
    case "proxy":
      return p.proxy?.host ?? "";
    case "os":
      return p.os_platform ?? "";
  }
}

export function sortProfiles(rows: readonly ProfileRow[], sort: Sort): ProfileRow[] {
  const dir = sort.ascending ? 1 : -1;
  const { key } = sort;
  const cmp =
    key === "updated"
      ? (a: ProfileRow, b: ProfileRow) => (a.updated_at - b.updated_at) * dir
      : (a: ProfileRow, b: ProfileRow) => collator.compare(sortText(a, key), sortText(b, key)) * dir;
  return [...rows].sort(cmp);
}

// A header click sorts by that column ascending first, then toggles.
export function nextSort(current: Sort, key: SortKey): Sort {
  return current.key === key ? { key, ascending: !current.ascending } : { key, ascending: true };
}

export const ROW_HEIGHT = 48;
export const OVERSCAN = 10;

// The rows drawn for a scroll position: the visible ones plus OVERSCAN above and below.
export function visibleWindow(scrollTop: number, viewport: number, count: number): { first: number; last: number } {
  const first = Math.max(0, Math.floor(scrollTop / ROW_HEIGHT) - OVERSCAN);
  const last = Math.min(count, Math.ceil((scrollTop + viewport) / ROW_HEIGHT) + OVERSCAN);
  return { first, last: Math.max(first, last) };
}

export const UNEDITED_TAG = "cloned-unmodified";
const HIDDEN_TAGS = new Set([UNEDITED_TAG, "cloned"]);

export interface RowTags {
  unedited: boolean;
  // The first tag that is shown, if any.
  first: string | null;
}

export function rowTags(tags: readonly string[]): RowTags {
  return { unedited: tags.includes(UNEDITED_TAG), first: tags.find((tag) => !HIDDEN_TAGS.has(tag)) ?? null };
}

export type BadgeKey = "starting" | "chrome" | "light" | "stopping" | "error" | "idle";
export function statusBadge(status: RowStatus): BadgeKey {
  const mode = runningMode(status);
  if (mode) return mode;
  switch (status) {
    case "STARTING":
      return "starting";
    case "STOPPING":
      return "stopping";
    case "ERROR":
      return "error";
    default:
      return "idle";
  }
}

// The distinct non-empty groups of the loaded rows, for the group filter.
export function loadedGroups(rows: readonly ProfileRow[]): string[] {
  return [...new Set(rows.map((p) => p.group_name).filter((g) => g.trim()))].sort(collator.compare);
}

// Every stored group (the loaded rows' when the back end names none).
export const allGroups = (s: { fleet: { groups: string[] } | null; profiles: ProfileRow[] }) => s.fleet?.groups ?? loadedGroups(s.profiles);


export interface ChecklistFacts {
  anyProxy: boolean;
  anyProfile: boolean;
  anyLaunched: boolean;
  anyWorkflow: boolean;
}

// Steps tick themselves off and stay ticked.
export function tickSteps(previous: Onboarding, facts: ChecklistFacts): Onboarding {
  const completed = { ...previous.completed };
  if (facts.anyProxy) completed.proxy = true;
  if (facts.anyProfile) completed.profile = true;
  if (facts.anyLaunched) completed.launch = true;
  if (facts.anyWorkflow) completed.workflow = true;
  return { ...previous, completed };
}

// The file name of an export: the time in milliseconds keeps names apart.
export const exportFileName = (now: number = Date.now()): string => `profiles_export_${now}.csv`;

// The copy names a clone pattern gives, for the preview.
export function cloneNames(pattern: string, name: string, copies: number): string[] {
  const out: string[] = [];
  for (let n = 1; n <= copies; n++) out.push(pattern.replaceAll("{name}", name).replaceAll("{n}", String(n)));
  return out;
}

// Names for a sentence: the first few joined by commas, then how many more there are.
export function nameList(names: readonly string[], more: (count: number) => string, max = 5): string {
  const shown = names.slice(0, max).map((n) => `"${n}"`).join(", ");
  return names.length > max ? `${shown} ${more(names.length - max)}` : shown;
}

// The colour of a latency figure in the profile list.
export function latencyTone(ms: number): "good" | "warning" | "bad" {
  return ms < 500 ? "good" : ms < 1500 ? "warning" : "bad";
}

// The fingerprint shield, from the back end's last metrics reading (null: none came yet): over
// every running browser for the hub's card, and for one profile in its panel. Both read the
// same reading, so the two never tell different stories.
export type ShieldState = "active" | "off" | "idle";
type GuardReading = Pick<SystemMetricsPayload, "active_browsers_count" | "guarded_browsers_count" | "guarded_profile_ids" | "unguarded_profile_ids">;
export function fleetShield(m: GuardReading | null): ShieldState | null {
  if (!m) return null;
  if (m.active_browsers_count === 0) return "idle";
  return m.guarded_browsers_count >= m.active_browsers_count ? "active" : "off";
}
export function profileShield(m: GuardReading | null, profileId: string): ShieldState | null {
  if (!m) return null;
  if (m.guarded_profile_ids.includes(profileId)) return "active";
  return m.unguarded_profile_ids.includes(profileId) ? "off" : "idle";
}
