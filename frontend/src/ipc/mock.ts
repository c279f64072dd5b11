// The stand-alone back end of unit tests and design work: sample data in memory, in the
// shapes of the real replies. The page says on screen that it runs on it.

import type {
  AppErrorDto,
  AppSettings,
  AuthStateDto,
  ProfileDto,
  ProfileListResponse,
  ProfileQuery,
  SavedProxyDto,
  SystemMetricsPayload,
  TelemetryConsent,
} from "../bindings";
import { EventHub, installTransport, type Transport } from "./bridge";

type Args = Record<string, unknown>;
type Handler = (command: string, args: Args) => { handled: true; value: unknown } | { handled: false };

const GiB = 1024 ** 3;

function notFound(details: string): AppErrorDto {
  return { code: "NotFound", details };
}

function sampleProfile(i: number): ProfileDto {
  return {
    id: `mock-profile-${i}`,
    name: `Sample profile ${i}`,
    group_name: i % 2 ? "Sample group" : "",
    notes: null,
    os_platform: "windows",
    chrome_version: null,
    screen_resolution: "1920x1080",
    user_agent: null,
    proxy: null,
    execution_policy: null,
    tags: [],
    active_snapshot_id: "",
    status: "IDLE",
    created_at: 1_760_000_000 + i,
    updated_at: 1_760_000_000 + i,
  };
}

export function createMockBackend(): Transport & { isMock: true } {
  const hub = new EventHub();
  const profiles: ProfileDto[] = [1, 2, 3].map(sampleProfile);
  const savedProxies: SavedProxyDto[] = [];
  let consent: TelemetryConsent = { decided: false, crash_reports: false, usage_analytics: false, install_id: "" };
  let settings: AppSettings | null = null;
  const done = (value: unknown) => ({ handled: true as const, value });

  const proxies: Handler = (cmd, args) => {
    if (cmd === "list_saved_proxies") return done(savedProxies);
    if (cmd === "update_saved_proxy") {
      const found = savedProxies.find((p) => p.id === args.id);
      if (!found) throw notFound(`Saved proxy not found: ${String(args.id)}`);
      return done(found);
    }
    return { handled: false };
  };
  const auth: Handler = (cmd) => {
    const signedOut: AuthStateDto = { is_authenticated: false, user: null, expires_at: null };
    if (cmd === "auth_get_state" || cmd === "auth_restore_session") return done(signedOut);
    if (cmd === "auth_logout" || cmd === "auth_cancel_login") return done(null);
    return { handled: false };
  };
  const telemetry: Handler = (cmd, args) => {
    if (cmd === "get_telemetry_consent") return done(consent);
    if (cmd === "set_telemetry_consent") {
      consent = { ...consent, decided: true, crash_reports: Boolean(args.crashReports), usage_analytics: Boolean(args.usageAnalytics) };
      return done(consent);
    }
    return { handled: false };
  };
  const runs: Handler = (cmd) => {
    if (cmd === "list_active_runs" || cmd === "list_workflows") return done([]);
    if (cmd === "take_update_restore_state") return done(null);
    return { handled: false };
  };
  const profilesAndRest: Handler = (cmd, args) => {
    switch (cmd) {
      case "list_profiles": {
        const q = args.query as ProfileQuery;
        const search = (q.search ?? "").toLowerCase();
        const status = (q.status_filter ?? "").toUpperCase();
        const items = profiles.filter(
          (p) => p.name.toLowerCase().includes(search) && (!status || p.status === status || (status === "RUNNING" && p.status.startsWith("RUNNING_"))),
        );
        const start = (Math.max(1, q.page) - 1) * q.limit;
        const fleet = {
          total: profiles.length,
          with_proxy: profiles.filter((p) => p.proxy?.host.trim()).length,
          groups: [...new Set(profiles.map((p) => p.group_name).filter((g) => g.trim()))].sort(),
        };
        const page: ProfileListResponse = { items: items.slice(start, start + q.limit), total: items.length, page: q.page, limit: q.limit, fleet };
        return done(page);
      }
      case "get_profile": {
        const p = profiles.find((x) => x.id === args.profileId);
        if (!p) throw notFound(`Profile not found: ${String(args.profileId)}`);
        return done(p);
      }
      case "get_system_metrics": {
        const m: SystemMetricsPayload = {
          ram_used_bytes: 6.2 * GiB,
          ram_total_bytes: 16 * GiB,
          ram_p95_bytes: 7.1 * GiB,
          cpu_usage_pct: 18,
          active_browsers_count: 0,
          active_light_workers_count: 0,
          is_admission_throttling: false,
          guarded_browsers_count: 0,
          guarded_profile_ids: [],
          unguarded_profile_ids: [],
        };
        return done(m);
      }
      case "cmd_get_app_settings":
        return done(settings);
      case "cmd_save_app_settings":
        settings = args.settings as AppSettings;
        return done(settings);
      case "stop_all_profiles":
        return done(0);
      case "get_browser_runtime_info":
        return done({ executable_path: null, version: null, major_version: null });
      case "export_bug_report":
        return done("/tmp/brindlecrest-mock-bug-report.zip");
      case "log_client_console":
      case "log_client_error":
      case "set_tray_labels":
      case "set_ui_zoom":
      case "open_data_folder":
        return done(null);
      default:
        return { handled: false };
    }
  };
  // The profile drawer and the batch import on sample data: stored in memory, no proxy tested.
  const editing: Handler = (cmd, args) => {
    const now = Math.floor(Date.now() / 1000);
    const stored = (req: Partial<ProfileDto>, id: string): ProfileDto => ({ ...sampleProfile(profiles.length + 1), ...req, id, group_name: req.group_name ?? "", tags: req.tags ?? [], updated_at: now });
    switch (cmd) {
      case "create_profile": {
        const p = stored(args.req as Partial<ProfileDto>, `mock-profile-${now}-${profiles.length + 1}`);
        profiles.push(p);
        return done(p);
      }
      case "update_profile": {
        const req = args.req as Partial<ProfileDto> & { id: string };
        const i = profiles.findIndex((p) => p.id === req.id);
        if (i < 0) throw notFound(`Profile not found: ${req.id}`);
        profiles[i] = { ...profiles[i]!, ...stored(req, req.id), created_at: profiles[i]!.created_at };
        return done(profiles[i]);
      }
      case "batch_import_profiles": {
        const rows = args.rows as { name: string; group_name: string | null }[];
        for (const r of rows) profiles.push(stored({ name: r.name, group_name: r.group_name ?? "" }, `mock-profile-${now}-${profiles.length + 1}`));
        return done({ total_imported: rows.length, failed: 0, error_messages: [], failed_rows: [] });
      }
      case "test_proxy":
        throw { code: "Internal", details: "The mock back end tests no proxies" } satisfies AppErrorDto;
      case "get_browser_runtime_info":
        return done({ executable_path: null, version: null, major_version: null });
      case "list_workflows":
        return done([]);
      default:
        return { handled: false };
    }
  };
  const chain = [proxies, auth, telemetry, runs, editing, profilesAndRest];

  return {
    kind: "mock",
    isMock: true,
    invoke(command, args) {
      for (const handler of chain) {
        try {
          const r = handler(command, args ?? {});
          if (r.handled) return Promise.resolve(r.value);
        } catch (rejection) {
          return Promise.reject(rejection);
        }
      }
      console.warn(`[MockIPC] No mock handler found for command: "${command}". Returning null.`);
      return Promise.resolve(null);
    },
    listen: (event, handler) => Promise.resolve(hub.add(event, handler)),
    emit: (event, payload) => {
      hub.dispatch(event, payload);
      return Promise.resolve();
    },
  };
}

export function initMockIpc(): void {
  const mock = createMockBackend();
  window.__brindlecrestBridge = mock;
  installTransport(mock);
}
