// The profile drawer's form: how it is filled from a profile or a draft, compared, checked and
// turned into the back end's request.

import type { CreateProfileDto, ProxyConfigDto } from "../../../bindings";
import type { ProfileRow } from "../../../shared/profiles";
import { defaultPort, portOfField, type FormProxy, type ProxyProtocol } from "../../../shared/proxyText";

export type Platform = "Windows" | "macOS" | "Linux";
export const PLATFORMS: readonly Platform[] = ["Windows", "macOS", "Linux"];

export const POLICIES = ["ALLOW_ESCALATION", "STRICT_LIGHT", "STRICT_CHROMIUM", "PAUSE_AND_NOTIFY"] as const;
export type Policy = (typeof POLICIES)[number];

export const RESOLUTIONS = ["1920x1080", "2560x1440", "1440x900", "1366x768", "3840x2160"] as const;
export const RANDOM_RESOLUTIONS = ["1920x1080", "2560x1440", "1366x768", "1600x900", "1920x1200", "2560x1600"] as const;

// When the installed browser's version cannot be read.
export const FALLBACK_MAJOR = "158";

export const TAG_CLONED = "cloned";
export const TAG_CLONED_UNMODIFIED = "cloned-unmodified";


export interface ProfileForm {
  name: string;
  group_name: string;
  notes: string;
  start_url: string;
  assigned_workflow_id: string;
  proxyMode: "direct" | "custom";
  proxy: FormProxy | null;
  os_platform: Platform;
  chrome_version: string;
  screen_resolution: string;
  execution_policy: Policy;
}

export const EMPTY_FORM: ProfileForm = {
  name: "",
  group_name: "",
  notes: "",
  start_url: "",
  assigned_workflow_id: "",
  proxyMode: "direct",
  proxy: null,
  os_platform: "Windows",
  chrome_version: "",
  screen_resolution: "1920x1080",
  execution_policy: "ALLOW_ESCALATION",
};

export function readPlatform(stored: string | null | undefined): Platform {
  const p = (stored ?? "").trim().toLowerCase();
  if (p.startsWith("mac") || p === "darwin") return "macOS";
  if (p.startsWith("linux") || p.startsWith("x11")) return "Linux";
  return "Windows";
}

function readPolicy(stored: string | null | undefined): Policy {
  return (POLICIES as readonly string[]).includes(stored ?? "") ? (stored as Policy) : "ALLOW_ESCALATION";
}

function readProtocol(p: string): ProxyProtocol {
  const lower = p.trim().toLowerCase();
  return lower === "http" || lower === "https" ? lower : "socks5";
}

export function formProxy(p: ProxyConfigDto | null | undefined): FormProxy | null {
  if (!p) return null;
  return {
    protocol: readProtocol(p.protocol),
    host: p.host,
    port: p.port ? String(p.port) : "",
    username: p.username ?? "",
    password: p.password ?? "",
    hasStoredPassword: p.has_password,
  };
}

const hasHost = (p: { host: string } | null | undefined) => Boolean(p && p.host.trim());

export function formFromProfile(p: ProfileRow): ProfileForm {
  return formFromDraft(p, true);
}

// A create draft fills the general and proxy fields only; a clone draft carries them all.
export function formFromDraft(d: Partial<CreateProfileDto>, everything: boolean): ProfileForm {
  const base: ProfileForm = {
    ...EMPTY_FORM,
    name: d.name ?? "",
    group_name: d.group_name ?? "",
    notes: d.notes ?? "",
    start_url: d.start_url ?? "",
    assigned_workflow_id: d.assigned_workflow_id ?? "",
    proxyMode: hasHost(d.proxy) ? "custom" : "direct",
    proxy: formProxy(d.proxy),
  };
  if (!everything) return base;
  return {
    ...base,
    os_platform: readPlatform(d.os_platform),
    chrome_version: d.chrome_version ?? "",
    screen_resolution: d.screen_resolution || EMPTY_FORM.screen_resolution,
    execution_policy: readPolicy(d.execution_policy),
  };
}

function proxiesEqual(a: FormProxy | null, b: FormProxy | null): boolean {
  if (!a || !b) return !a && !b;
  return (
    a.protocol === b.protocol &&
    a.host.trim() === b.host.trim() &&
    Number(a.port) === Number(b.port) &&
    a.username === b.username &&
    a.password === b.password
  );
}

const FIELDS = ["name", "group_name", "notes", "start_url", "assigned_workflow_id", "proxyMode", "os_platform", "chrome_version", "screen_resolution", "execution_policy"] as const;

export function formsEqual(a: ProfileForm, b: ProfileForm, trimmed = false): boolean {
  const same = (x: string, y: string) => (trimmed ? x.trim() === y.trim() : x === y);
  return FIELDS.every((f) => same(a[f], b[f])) && proxiesEqual(a.proxy, b.proxy);
}

export type NameProblem = "required" | "taken" | null;

// The profile being edited may keep its own name.
export function nameProblem(name: string, loaded: readonly Pick<ProfileRow, "id" | "name">[], ownId: string | null): NameProblem {
  const wanted = name.trim().toLowerCase();
  if (!wanted) return "required";
  return loaded.some((p) => p.id !== ownId && p.name.trim().toLowerCase() === wanted) ? "taken" : null;
}

const orNull = (s: string) => (s.trim() ? s.trim() : null);

// What keeps a custom proxy from being saved as typed; null when nothing does. A custom proxy
// without a host is refused, not saved as a direct connection.
export interface ProxyProblems {
  host?: "required" | "spaces";
  port?: "invalid";
}
export function proxyProblems(form: Pick<ProfileForm, "proxyMode" | "proxy">): ProxyProblems | null {
  if (form.proxyMode !== "custom") return null;
  const p = form.proxy;
  const host = p?.host.trim() ?? "";
  const out: ProxyProblems = {};
  if (!host) out.host = "required";
  else if (/\s/.test(host)) out.host = "spaces";
  if (p && !portOfField(p.port).ok) out.port = "invalid";
  return out.host || out.port ? out : null;
}

export function requestProxy(form: ProfileForm): ProxyConfigDto | null {
  const p = form.proxy;
  if (form.proxyMode !== "custom" || !p || !p.host.trim()) return null;
  const port = portOfField(p.port);
  return {
    protocol: p.protocol,
    host: p.host.trim(),
    port: (port.ok ? port.port : null) ?? defaultPort(p.protocol),
    username: orNull(p.username),
    password: p.password ? p.password : null,
    has_password: p.hasStoredPassword,
  };
}

export function buildRequest(form: ProfileForm, installedMajor: string | null, tags: string[] | null): CreateProfileDto {
  return {
    name: form.name.trim(),
    group_name: orNull(form.group_name),
    notes: orNull(form.notes),
    start_url: orNull(form.start_url),
    assigned_workflow_id: orNull(form.assigned_workflow_id),
    os_platform: form.os_platform,
    chrome_version: form.chrome_version.trim() || installedMajor || null,
    screen_resolution: form.screen_resolution,
    proxy: requestProxy(form),
    execution_policy: form.execution_policy,
    tags,
  };
}

// A clone saved as it was prepared is marked untouched, so the back end can tell it apart.
export function cloneTags(sourceTags: readonly string[], form: ProfileForm, draft: ProfileForm): string[] {
  const kept = sourceTags.filter((t) => t !== TAG_CLONED && t !== TAG_CLONED_UNMODIFIED);
  return [...kept, formsEqual(form, draft, true) ? TAG_CLONED_UNMODIFIED : TAG_CLONED];
}

// A clone is a new profile: the back end holds no password for it, so a stored password's mask
// copied from the source would be saved as no password. The form says so instead.
export function withoutStoredPassword(form: ProfileForm): { form: ProfileForm; dropped: boolean } {
  if (!form.proxy?.hasStoredPassword) return { form, dropped: false };
  return { form: { ...form, proxy: { ...form.proxy, password: "", hasStoredPassword: false } }, dropped: true };
}

export function editedTags(tags: readonly string[]): string[] {
  return tags.map((t) => (t === TAG_CLONED_UNMODIFIED ? TAG_CLONED : t));
}

// The banner's name of the source: its own name, else the draft's without its copy suffix.
export function cloneSourceName(source: Pick<ProfileRow, "name"> | null, draftName: string | undefined): string {
  if (source?.name) return source.name;
  const stripped = (draftName ?? "").replace(/\s*\((?:copy|bản sao)[^)]*\)\s*$/iu, "").trim();
  return stripped || "Profile";
}

const UA_PLATFORM: Record<Platform, string> = {
  Windows: "Windows NT 10.0; Win64; x64",
  macOS: "Macintosh; Intel Mac OS X 10_15_7",
  Linux: "X11; Linux x86_64",
};

export function userAgentPreview(platform: Platform, installedMajor: string | null): string {
  return `Mozilla/5.0 (${UA_PLATFORM[platform]}) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/${installedMajor || FALLBACK_MAJOR}.0.0.0 Safari/537.36`;
}

export function randomized(form: ProfileForm, installedMajor: string | null, random: () => number = Math.random): ProfileForm {
  const pick = RANDOM_RESOLUTIONS[Math.min(RANDOM_RESOLUTIONS.length - 1, Math.floor(random() * RANDOM_RESOLUTIONS.length))] ?? "1920x1080";
  return { ...form, chrome_version: installedMajor ?? "", screen_resolution: pick };
}
