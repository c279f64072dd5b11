import { useEffect, useMemo, useState } from "react";

import type { AiProviderDto, AiUsageLimits } from "../../bindings";
import { currentLang, useLang, useT } from "../../i18n";
import { useSession } from "../../shared/session";
import { dollars } from "../../i18n/format";
import { errorText } from "../../ipc/errors";
import { uiStore } from "../../shared/ui";
import { Dialog } from "../../ui/Dialog";
import { ProviderDialog } from "./ProviderDialog";
import { inputOf, formOf, typeInfo } from "./providers";
import { mcpToggledNotice, pingLatencyText, providerTestText, providerToggledTitle } from "../../shared/messages";
import { hubStore, limitsOf, mcpCardState, parseLimit, useHub, type HubTab } from "../../shared/aiHub";
import "./hub.css";

const TABS: readonly HubTab[] = ["mcp", "providers", "usage"];

async function copy(text: string, doneKey: string) {
  try {
    await navigator.clipboard.writeText(text);
    uiStore.getState().pushToast({ type: "success", title: { key: doneKey } });
  } catch (error) {
    uiStore.getState().pushToast({ type: "error", title: { key: "ai_hub.copy_failed" }, message: errorText(error) });
  }
}

function McpTab() {
  const t = useT();
  const status = useHub((s) => s.mcpStatus);
  const caps = useHub((s) => s.mcpCapabilities);
  const ping = useHub((s) => s.lastPing);
  const [tab, setTab] = useState<"tools" | "resources" | "prompts">("tools");
  const [search, setSearch] = useState("");
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    void hubStore.getState().fetchMcpStatus();
    void hubStore.getState().fetchMcpCapabilities();
  }, []);
  const state = mcpCardState(status, ping);
  const version = status ? `${status.server_name} v${status.server_version}` : "";
  const toggle = async () => {
    if (!status) return;
    setBusy(true);
    try {
      const next = await hubStore.getState().toggleMcpEnabled(!status.is_enabled);
      uiStore.getState().pushToast({ type: "success", ...mcpToggledNotice(next) });
    } catch (error) {
      uiStore.getState().pushToast({ type: "error", title: { key: "ai_hub.mcp_toggle_failed" }, message: errorText(error) });
    } finally {
      setBusy(false);
    }
  };
  const reload = async () => {
    await Promise.all([hubStore.getState().fetchMcpStatus(), hubStore.getState().fetchMcpCapabilities()]);
    uiStore.getState().pushToast({ type: "info", title: { key: "ai_hub.mcp_refreshed", values: { server: hubStore.getState().mcpStatus?.server_name ?? "MCP" } } });
  };
  const doPing = async () => {
    const r = await hubStore.getState().testMcpPing();
    uiStore.getState().pushToast(r.success ? { type: "success", title: { key: "ai_hub.mcp_ping_ok" }, message: pingLatencyText(r.latency_ms) } : { type: "error", title: { key: "ai_hub.mcp_ping_failed" }, message: r.message });
  };
  const q = search.trim().toLowerCase();
  const has = (...xs: string[]) => !q || xs.some((x) => x.toLowerCase().includes(q));
  const tools = (caps?.tools ?? []).filter((x) => has(x.name, x.description));
  const resources = (caps?.resources ?? []).filter((x) => has(x.name, x.description, x.uri));
  const prompts = (caps?.prompts ?? []).filter((x) => has(x.name, x.description));
  const counts = { tools: caps ? caps.tools.length : (status?.tool_count ?? null), resources: caps ? caps.resources.length : (status?.resource_count ?? null), prompts: caps ? caps.prompts.length : (status?.prompt_count ?? null) };
  const unavailable = t("common.unavailable");
  return (
    <div className="hub-tab" data-testid="mcp-tab">
      <section className="hub-card" data-testid="mcp-card" data-state={state ?? "unknown"}>
        <div className="hub-card-head">
          <b>{status?.server_name ?? "Brindlecrest MCP"}</b>
          <span className={`status-badge mcp-${(state ?? "unknown").toLowerCase()}`} data-testid="mcp-state">{state ? t(`ai_hub.state_${state.toLowerCase()}`) : unavailable}</span>
        </div>
        <dl className="hub-facts">
          <dt>{t("ai_hub.version")}</dt>
          <dd>{status?.server_version || unavailable}</dd>
          <dt>{t("ai_hub.protocol")}</dt>
          <dd>{status?.protocol_version || unavailable}</dd>
          <dt>{t("ai_hub.transport")}</dt>
          <dd>{status?.transport || unavailable}</dd>
          <dt>{t("ai_hub.executable")}</dt>
          <dd className="mono">{status?.binary_name || unavailable}</dd>
        </dl>
        <div className="panel-actions wrap">
          <button className={status?.is_enabled ? "danger" : "primary"} data-testid="mcp-toggle" disabled={!status || busy} onClick={() => void toggle()}>
            {t(status?.is_enabled ? "ai_hub.disable" : "ai_hub.enable")}
          </button>
          <button onClick={() => void reload()}>{t("ai_hub.reload")}</button>
          <button data-testid="mcp-ping" disabled={!status?.is_enabled} onClick={() => void doPing()}>{t("ai_hub.ping")}</button>
        </div>
        {version && <p className="muted mono">{version}</p>}
      </section>
      <section className="hub-card">
        <h4>{t("ai_hub.client_config")}</h4>
        <pre className="mono hub-code">{status?.client_config_json || unavailable}</pre>
        <button disabled={!status?.client_config_json} onClick={() => void copy(status!.client_config_json, "ai_hub.config_copied")}>{t("ai_hub.copy")}</button>
        <h4>{t("ai_hub.command")}</h4>
        <pre className="mono hub-code">{status?.command_snippet || unavailable}</pre>
        <button disabled={!status?.command_snippet} onClick={() => void copy(status!.command_snippet, "ai_hub.command_copied")}>{t("ai_hub.copy")}</button>
      </section>
      <section className="hub-card">
        {/* The search beside the tabs is not one of them. */}
        <div className="tabs">
          <div role="tablist" className="tabs-inline">
            {(["tools", "resources", "prompts"] as const).map((k) => (
              <button key={k} role="tab" aria-selected={tab === k} data-testid={`mcp-caps-${k}`} onClick={() => setTab(k)}>
                {t(`ai_hub.caps_${k}`)} ({counts[k] ?? "—"})
              </button>
            ))}
          </div>
          <input type="search" value={search} aria-label={t("ai_hub.caps_search")} placeholder={t("ai_hub.caps_search")} onChange={(e) => setSearch(e.target.value)} />
        </div>
        {/* A list that scrolls is reached by the keyboard too. */}
        <ul className="hub-caps" data-testid="mcp-caps" tabIndex={0} aria-label={t(`ai_hub.caps_${tab}`)}>
          {tab === "tools" && tools.map((x) => <li key={x.name}><b className="mono">{x.name}</b> <span className="muted">{x.description}</span></li>)}
          {tab === "resources" && resources.map((x) => <li key={x.uri}><b>{x.name}</b> <span className="mono">{x.uri}</span> <span className="muted">{x.description}</span></li>)}
          {tab === "prompts" && prompts.map((x) => <li key={x.name}><b className="mono">{x.name}</b> <span className="muted">{x.description}</span></li>)}
          {!caps && <li className="muted">{unavailable}</li>}
        </ul>
      </section>
    </div>
  );
}

function ProviderRow({ p, onEdit }: { p: AiProviderDto; onEdit: () => void }) {
  const t = useT();
  const test = useHub((s) => s.tests[p.id]);
  const [confirm, setConfirm] = useState(false);
  const act = async (fn: () => Promise<unknown>, okKey: string) => {
    try {
      await fn();
      uiStore.getState().pushToast({ type: "success", title: { key: okKey } });
    } catch (error) {
      uiStore.getState().pushToast({ type: "error", title: { key: "ai_providers.action_failed" }, message: errorText(error) });
    }
  };
  const toggle = () => act(() => hubStore.getState().saveProvider({ ...inputOf(formOf(p)), is_enabled: !p.is_enabled }), providerToggledTitle(!p.is_enabled));
  return (
    <div className="hub-provider" data-testid="provider-row" data-provider-id={p.id}>
      <div>
        <b>{p.name}</b> {p.is_default && <span className="badge">{t("ai_providers.default_badge")}</span>} {!p.is_enabled && <span className="badge-warn">{t("ai_providers.off_badge")}</span>}
        <div className="muted">
          {typeInfo(p.provider_type).name} · <span className="mono">{p.default_model}</span> {p.has_api_key && <span className="mono">· {p.masked_api_key}</span>}
        </div>
        {test && (
          <div className={test.result.is_success ? "tone-good" : "tone-bad"} data-testid="provider-test-result">
            {providerTestText(test.result, t)} <span className="muted">{new Date(test.at).toLocaleTimeString(currentLang())}</span>
          </div>
        )}
      </div>
      <span className="panel-actions wrap">
        <button onClick={() => void toggle()}>{t(p.is_enabled ? "ai_providers.disable" : "ai_providers.enable")}</button>
        {!p.is_default && <button onClick={() => void act(() => hubStore.getState().setDefaultProvider(p.id), "ai_providers.default_set")}>{t("ai_providers.make_default")}</button>}
        <button data-testid="provider-row-test" onClick={() => void hubStore.getState().testProviderConnection(inputOf(formOf(p)))}>{t("ai_providers.test")}</button>
        <button onClick={onEdit}>{t("ai_providers.edit")}</button>
        <button className="danger" onClick={() => setConfirm(true)}>{t("ai_providers.delete")}</button>
      </span>
      {confirm && (
        <Dialog title={t("ai_providers.delete_title")} onEscape={() => setConfirm(false)}>
          <p>{t("ai_providers.delete_body", { name: p.name })}</p>
          <div className="dialog-actions">
            <button onClick={() => setConfirm(false)}>{t("common.cancel")}</button>
            <button className="danger" onClick={() => (setConfirm(false), void act(() => hubStore.getState().deleteProvider(p.id), "ai_providers.deleted"))}>{t("ai_providers.delete")}</button>
          </div>
        </Dialog>
      )}
    </div>
  );
}

// Today's hosted allowance, for a signed-in user with the hosted provider.
function CloudUsage() {
  const t = useT();
  const lang = useLang();
  const usage = useHub((s) => s.cloudUsage);
  useEffect(() => void hubStore.getState().fetchCloudUsage(), []);
  return (
    <p className="muted" data-testid="cloud-usage">
      {t("ai_providers.cloud_usage", {
        spent: dollars(usage?.spent_micro_usd, lang),
        limit: dollars(usage?.daily_limit_micro_usd, lang),
        remaining: dollars(usage?.remaining_micro_usd, lang),
      })}
    </p>
  );
}

function ProvidersTab() {
  const t = useT();
  const providers = useHub((s) => s.providers);
  const loaded = useHub((s) => s.providersLoaded);
  const signedIn = useSession((s) => s.isAuthenticated);
  const [dialog, setDialog] = useState<{ editing: AiProviderDto | null } | null>(null);
  useEffect(() => void hubStore.getState().fetchProviders(), []);
  const hosted = signedIn && providers.some((p) => p.provider_type === "brindlecrest_cloud");
  return (
    <div className="hub-tab" data-testid="providers-tab">
      <div className="panel-actions">
        <button className="primary" data-testid="provider-add" onClick={() => setDialog({ editing: null })}>{t("ai_providers.add")}</button>
      </div>
      {loaded && providers.length === 0 && <p className="muted">{t("ai_providers.none")}</p>}
      {!loaded && <p className="muted">{t("app.loading")}</p>}
      {providers.map((p) => (
        <ProviderRow key={p.id} p={p} onEdit={() => setDialog({ editing: p })} />
      ))}
      {hosted && <CloudUsage />}
      {dialog && <ProviderDialog editing={dialog.editing} onClose={() => setDialog(null)} />}
    </div>
  );
}

const LIMIT_KEYS = ["daily_request_limit", "daily_token_limit", "session_step_limit", "session_token_limit"] as const;

function Meter({ used, limit }: { used: number; limit: number | null | undefined }) {
  const t = useT();
  const lang = currentLang();
  const share = limit ? Math.min(1, used / limit) : 0;
  return (
    <div className="hub-meter">
      <span>{limit ? t("agent.used_of", { used: used.toLocaleString(lang), limit: limit.toLocaleString(lang) }) : t("agent.used_no_limit", { used: used.toLocaleString(lang) })}</span>
      {limit ? <div className="hub-bar"><div style={{ width: `${share * 100}%` }} className={share >= 1 ? "full" : ""} /></div> : null}
    </div>
  );
}

function UsageTab() {
  const t = useT();
  const usage = useHub((s) => s.usage);
  const failed = useHub((s) => s.usageFailed);
  const [form, setForm] = useState<Record<(typeof LIMIT_KEYS)[number], string> | null>(null);
  useEffect(() => void hubStore.getState().fetchUsage(), []);
  useEffect(() => {
    if (usage && !form) setForm(Object.fromEntries(LIMIT_KEYS.map((k) => [k, String(usage.limits[k] ?? "")])) as Record<(typeof LIMIT_KEYS)[number], string>);
  }, [usage, form]);
  const limits: AiUsageLimits | null = useMemo(() => (form ? limitsOf(form) : null), [form]);
  if (!usage) return <p className={failed ? "tone-bad" : "muted"} data-testid="usage-tab">{t(failed ? "ai_usage.load_failed" : "app.loading")}</p>;
  const save = async () => {
    if (!limits) return;
    try {
      await hubStore.getState().saveLimits(limits);
      uiStore.getState().pushToast({ type: "success", title: { key: "ai_usage.saved" } });
    } catch (error) {
      uiStore.getState().pushToast({ type: "error", title: { key: "ai_usage.save_failed" }, message: errorText(error) });
    }
  };
  return (
    <div className="hub-tab" data-testid="usage-tab">
      <section className="hub-card">
        <h4>{t("ai_usage.today", { day: usage.today.day })}</h4>
        <dl className="hub-facts">
          <dt>{t("ai_usage.requests")}</dt>
          <dd><Meter used={usage.today.requests} limit={usage.limits.daily_request_limit} /></dd>
          <dt>{t("ai_usage.tokens")}</dt>
          <dd><Meter used={usage.today.prompt_tokens + usage.today.completion_tokens} limit={usage.limits.daily_token_limit} /></dd>
          <dt>{t("ai_usage.blocked")}</dt>
          <dd>{usage.today.blocked_requests.toLocaleString(currentLang())}</dd>
        </dl>
      </section>
      <section className="hub-card">
        <h4>{t("ai_usage.limits")}</h4>
        <p className="muted">{t("ai_usage.limits_note")}</p>
        {form &&
          LIMIT_KEYS.map((k) => (
            <label className="field" key={k}>
              {t(`ai_usage.${k}`)}
              <input data-testid={`limit-${k}`} inputMode="numeric" value={form[k]} aria-invalid={parseLimit(form[k]) === null} onChange={(e) => setForm({ ...form, [k]: e.target.value })} />
              {parseLimit(form[k]) === null && <span className="tone-bad">{t("ai_usage.limit_invalid")}</span>}
            </label>
          ))}
        <button className="primary" data-testid="limits-save" disabled={!limits} onClick={() => void save()}>{t("ai_usage.save")}</button>
      </section>
      <section className="hub-card">
        <label className="switch">
          <input
            type="checkbox"
            checked={usage.auto_diagnose}
            onChange={(e) =>
              void hubStore
                .getState()
                .setAutoDiagnose(e.target.checked)
                .catch((error: unknown) => uiStore.getState().pushToast({ type: "error", title: { key: "ai_usage.switch_failed" }, message: errorText(error) }))
            }
          />{" "}
          {t("ai_usage.auto_diagnose")}
        </label>
      </section>
    </div>
  );
}

export function AiMcpHub() {
  const t = useT();
  const requested = useHub((s) => s.requestedTab);
  const [tab, setTab] = useState<HubTab>(requested ?? "mcp");
  useEffect(() => {
    if (!requested) return;
    setTab(requested);
    hubStore.getState().requestTab(null);
  }, [requested]);
  return (
    <div className="ai-hub" data-testid="ai-hub">
      <h2>{t("ai_hub.title")}</h2>
      <p className="muted">{t("ai_hub.subtitle")}</p>
      <div className="tabs" role="tablist">
        {TABS.map((k) => (
          <button key={k} role="tab" data-testid={`hub-tab-${k}`} aria-selected={tab === k} onClick={() => setTab(k)}>
            {t(`ai_hub.tab_${k}`)}
          </button>
        ))}
      </div>
      {tab === "mcp" && <McpTab />}
      {tab === "providers" && <ProvidersTab />}
      {tab === "usage" && <UsageTab />}
    </div>
  );
}
