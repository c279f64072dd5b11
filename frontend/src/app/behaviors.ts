import type { AppErrorDto, AppSettings, ProfileListResponse, ProfileQuery, ProxyConfigDto, ProxyTestResult, Result } from "../bindings";
import { errorText } from "../ipc/errors";
import type { ToastInput } from "../stores/ui";

export const STARTUP_DELAY_MS = 1500;
// Pages of the largest size the profile list shows: a bigger answer parses long enough to drop a
// frame of the list being scrolled meanwhile.
export const PROFILE_PAGE = 100;
export const PROXY_WORKERS = 10;

export type ProxyCheck = { alive: true; result: ProxyTestResult } | { alive: false; error: string };

export interface BehaviorDeps {
  getSettings: () => Promise<Result<AppSettings, AppErrorDto>>;
  listProfiles: (query: ProfileQuery) => Promise<Result<ProfileListResponse, AppErrorDto>>;
  testProxy: (proxy: ProxyConfigDto) => Promise<Result<ProxyTestResult, AppErrorDto>>;
  // Kept for the profiles screen's proxy badges, by proxyKey.
  record: (key: string, check: ProxyCheck) => void;
  toast: (toast: ToastInput) => void;
  signal: AbortSignal;
}

// Two proxies are one when protocol, host (without case and surrounding blanks), port and
// user name agree.
export function proxyKey(p: ProxyConfigDto): string {
  return JSON.stringify([p.protocol, p.host.trim().toLowerCase(), p.port, p.username ?? ""]);
}

class Aborted extends Error {}

function check(signal: AbortSignal): void {
  if (signal.aborted) throw new Aborted("aborted");
}

function unwrap<T>(r: Result<T, AppErrorDto>): T {
  if (r.status === "error") throw new Error(errorText(r.error));
  return r.data;
}

// Every profile's proxy once, read a page at a time.
export async function distinctProfileProxies(deps: BehaviorDeps): Promise<ProxyConfigDto[]> {
  const seen = new Map<string, ProxyConfigDto>();
  for (let page = 1, read = 0; ; page++) {
    check(deps.signal);
    const r = unwrap(await deps.listProfiles({ page, limit: PROFILE_PAGE, search: null, group_filter: null, status_filter: null }));
    for (const profile of r.items) {
      if (profile.proxy && profile.proxy.host.trim() && !seen.has(proxyKey(profile.proxy))) seen.set(proxyKey(profile.proxy), profile.proxy);
    }
    read += r.items.length;
    if (r.items.length === 0 || read >= r.total) break;
  }
  return [...seen.values()];
}

// `workers` callers take the next item in turn until the list is done or the signal fires.
export async function workThrough<T>(items: readonly T[], workers: number, signal: AbortSignal, work: (item: T) => Promise<void>): Promise<void> {
  let next = 0;
  const worker = async () => {
    while (!signal.aborted && next < items.length) await work(items[next++] as T);
  };
  await Promise.all(Array.from({ length: Math.min(workers, items.length) }, worker));
}

export async function checkProfileProxies(deps: BehaviorDeps): Promise<void> {
  const proxies = await distinctProfileProxies(deps);
  let alive = 0;
  let dead = 0;
  await workThrough(proxies, PROXY_WORKERS, deps.signal, async (proxy) => {
    let result: ProxyCheck;
    try {
      const r = await deps.testProxy(proxy);
      result = r.status === "ok" && r.data.is_alive ? { alive: true, result: r.data } : { alive: false, error: r.status === "ok" ? (r.data.error_message ?? "") : errorText(r.error) };
    } catch (error) {
      result = { alive: false, error: errorText(error) };
    }
    if (deps.signal.aborted) return;
    if (result.alive) alive++;
    else dead++;
    deps.record(proxyKey(proxy), result);
  });
  check(deps.signal);
  deps.toast({
    type: dead > 0 ? "warning" : "success",
    title: { key: "behaviors.proxy_check_title" },
    message: { key: "behaviors.proxy_check_body", values: { alive, dead, total: proxies.length } },
  });
}

interface Behavior {
  id: keyof AppSettings["behaviors"];
  trigger: "app_startup";
  run: (deps: BehaviorDeps) => Promise<void>;
}

// A missing switch is on.
const BEHAVIORS: readonly Behavior[] = [{ id: "check_profile_proxies_on_startup", trigger: "app_startup", run: checkProfileProxies }];

export async function runStartupBehaviors(deps: BehaviorDeps): Promise<void> {
  let switches: Partial<AppSettings["behaviors"]> = {};
  try {
    switches = (unwrap(await deps.getSettings()) as AppSettings | null)?.behaviors ?? {};
  } catch (error) {
    console.error("Failed to read the settings for the start-up behaviors:", error);
  }
  for (const b of BEHAVIORS) {
    if (b.trigger !== "app_startup" || switches[b.id] === false || deps.signal.aborted) continue;
    try {
      await b.run(deps);
    } catch (error) {
      if (!(error instanceof Aborted)) console.error(`Behavior "${b.id}" failed:`, error);
    }
  }
}
