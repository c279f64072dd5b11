import type { AppErrorDto, AppSettings, ProfileListResponse, ProfileQuery, ProxyConfigDto, ProxyTestResult, Result } from "../bindings";
import type { ProfileRow } from "./profiles";
import { errorText, isNotAvailable } from "../ipc/errors";
import type { ToastInput } from "./ui";

export const STARTUP_DELAY_MS = 1500;
// Pages of the largest size the profile list shows: a bigger answer parses long enough to drop a
// frame of the list being scrolled meanwhile.
export const PROFILE_PAGE = 100;
export const PROXY_WORKERS = 10;

// The last test of a proxy. "unavailable": the test could not run here (this build has no
// proxy tester), so the proxy counts as not tested, never as dead.
export type ProxyCheck =
  | { state: "alive"; result: ProxyTestResult }
  | { state: "dead"; error: string }
  | { state: "unavailable"; error: string };

// A test call that failed: a dead proxy carrying the error, unless the test is not available.
export function failedCheck(error: unknown): ProxyCheck {
  return { state: isNotAvailable(error) ? "unavailable" : "dead", error: errorText(error) };
}

export function proxyCheckOf(reply: Result<ProxyTestResult, AppErrorDto>): ProxyCheck {
  if (reply.status === "error") return failedCheck(reply.error);
  return reply.data.is_alive ? { state: "alive", result: reply.data } : { state: "dead", error: reply.data.error_message ?? "" };
}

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

type ListProfiles = (query: ProfileQuery) => Promise<Result<ProfileListResponse, AppErrorDto>>;

// Every stored profile, read a page at a time up to the last; `visit` sees each page as it
// comes, with the number read so far and the total. A failed page throws its converted text.
export async function everyProfile(list: ListProfiles, signal: AbortSignal, visit: (items: ProfileRow[], read: number, total: number) => void): Promise<void> {
  for (let page = 1, read = 0; ; page++) {
    check(signal);
    const r = unwrap(await list({ page, limit: PROFILE_PAGE, search: null, group_filter: null, status_filter: null }));
    check(signal);
    read += r.items.length;
    visit(r.items, read, r.total);
    if (r.items.length === 0 || read >= r.total) break;
  }
}

// Every profile's proxy once.
export async function distinctProfileProxies(deps: BehaviorDeps): Promise<ProxyConfigDto[]> {
  const seen = new Map<string, ProxyConfigDto>();
  await everyProfile(deps.listProfiles, deps.signal, (items) => {
    for (const profile of items) {
      if (profile.proxy && profile.proxy.host.trim() && !seen.has(proxyKey(profile.proxy))) seen.set(proxyKey(profile.proxy), profile.proxy);
    }
  });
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
  // Nothing was checked: "0 of 0" would only be noise at every start.
  if (proxies.length === 0) return;
  let alive = 0;
  let dead = 0;
  // The first answer that tests cannot run here ends the check: the others would say the same.
  let unavailable = null as string | null;
  const stop = new AbortController();
  const onAbort = () => stop.abort();
  deps.signal.addEventListener("abort", onAbort);
  try {
    await workThrough(proxies, PROXY_WORKERS, stop.signal, async (proxy) => {
      let result: ProxyCheck;
      try {
        result = proxyCheckOf(await deps.testProxy(proxy));
      } catch (error) {
        result = failedCheck(error);
      }
      if (stop.signal.aborted) return;
      if (result.state === "unavailable") {
        unavailable = result.error;
        stop.abort();
        return;
      }
      if (result.state === "alive") alive++;
      else dead++;
      deps.record(proxyKey(proxy), result);
    });
  } finally {
    deps.signal.removeEventListener("abort", onAbort);
  }
  check(deps.signal);
  if (unavailable !== null) {
    deps.toast({ type: "warning", title: { key: "behaviors.proxy_check_unavailable" }, message: unavailable });
    return;
  }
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
