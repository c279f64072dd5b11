import { useEffect, useState } from "react";

import { commands, type WorkflowDefinition } from "../../bindings";
import type { ProfileRow } from "../../shared/profiles";
import { useT } from "../../i18n";
import { errorText } from "../../ipc/errors";
import { isRunning, runningMode, useProfiles } from "../../shared/profiles";
import { uiStore, useUi } from "../../shared/ui";
import { useWorkflows, workflowsStore } from "../../shared/workflows";
import { assignWorkflow, openers, startOne, stopOne, testProfileProxy } from "./ProfilesActions";
import { RelativeTime } from "./ProfilesTable";
import { POLICIES } from "./editor/form";
import { policyText, profileStateText } from "../../shared/messages";
import { profileShield, tickSteps } from "./ProfilesView";
import { useMetrics } from "../../shared/metrics";
import { ShieldWord } from "./SummaryCards";
import { CHECKLIST_STEPS, ONBOARDING_KEY, readOnboarding, type Onboarding } from "../../shared/onboarding";

function storedOnboarding(): Onboarding {
  try {
    return readOnboarding(localStorage.getItem(ONBOARDING_KEY));
  } catch {
    return readOnboarding(null);
  }
}
function storeOnboarding(o: Onboarding): void {
  try {
    localStorage.setItem(ONBOARDING_KEY, JSON.stringify(o));
  } catch {
    // Without storage the ticks last for this page only.
  }
}

export function Checklist() {
  const t = useT();
  const rows = useProfiles((s) => s.profiles);
  const total = useProfiles((s) => s.total);
  const workflows = useWorkflows((s) => s.workflows);
  const requested = useUi((s) => s.checklistRequested);
  const [state, setState] = useState<Onboarding>(storedOnboarding);
  const [browser, setBrowser] = useState<{ found: boolean; version: string | null } | null>(null);
  const [savedProxies, setSavedProxies] = useState(0);

  useEffect(() => {
    commands.getBrowserRuntimeInfo().then(
      (r) => setBrowser(r.status === "ok" && r.data ? { found: !!r.data.executable_path, version: r.data.version } : { found: false, version: null }),
      () => setBrowser({ found: false, version: null }),
    );
    commands.listSavedProxies().then(
      (r) => r.status === "ok" && Array.isArray(r.data) && setSavedProxies(r.data.length),
      () => {},
    );
  }, []);
  useEffect(() => {
    setState((previous) => {
      const next = tickSteps(previous, {
        anyProxy: savedProxies > 0 || rows.some((p) => !!p.proxy?.host.trim()),
        anyProfile: total > 0,
        anyLaunched: rows.some((p) => runningMode(p.status) !== null || !!p.active_snapshot_id),
        anyWorkflow: workflows.length > 0,
      });
      if (JSON.stringify(next) !== JSON.stringify(previous)) storeOnboarding(next);
      return next;
    });
  }, [rows, total, workflows, savedProxies]);
  useEffect(() => {
    if (!requested) return;
    setState((s) => {
      const next = { ...s, dismissed: false };
      storeOnboarding(next);
      return next;
    });
    uiStore.getState().requestChecklist(false);
  }, [requested]);

  if (state.dismissed) return null;
  const done = (browser?.found ? 1 : 0) + CHECKLIST_STEPS.filter((s) => state.completed[s]).length;
  const steps: { key: string; done: boolean; hint?: string }[] = [
    {
      key: "browser",
      done: !!browser?.found,
      hint: browser === null ? t("app.loading") : browser.found ? (browser.version ? t("checklist.browser_version", { version: browser.version }) : t("checklist.browser_found")) : t("checklist.browser_missing"),
    },
    { key: "proxy", done: !!state.completed.proxy },
    { key: "profile", done: !!state.completed.profile },
    { key: "launch", done: !!state.completed.launch },
    { key: "workflow", done: !!state.completed.workflow },
  ];
  return (
    <section className="checklist" data-testid="checklist">
      <header>
        <strong>{t("checklist.title")}</strong>
        <span className="muted">{t("checklist.progress", { done, total: steps.length })}</span>
        <button
          onClick={() => {
            const next = { ...state, dismissed: true };
            storeOnboarding(next);
            setState(next);
          }}
        >
          {t("checklist.skip")}
        </button>
      </header>
      <ol>
        {steps.map((s) => (
          <li key={s.key} className={s.done ? "done" : ""}>
            <span aria-hidden>{s.done ? "✔" : "○"}</span> {t(`checklist.step_${s.key}`)}
            {s.hint && <small className="muted"> — {s.hint}</small>}
          </li>
        ))}
      </ol>
    </section>
  );
}

// Every workflow as its name and its step count.
export function WorkflowOptions({ workflows }: { workflows: readonly WorkflowDefinition[] }) {
  return (
    <>
      {workflows.map((w) => (
        <option key={w.id} value={w.id}>
          {w.name} ({w.nodes.length})
        </option>
      ))}
    </>
  );
}

function Section({ title, children }: { title: string; children: React.ReactNode }) {
  return (
    <section className="panel-section">
      <h3>{title}</h3>
      {children}
    </section>
  );
}

// Whether this profile's browser runs with its fingerprint guard attached, as the back end last
// said (the hub's card counts from the same reading).
function ShieldLine({ profileId }: { profileId: string }) {
  const t = useT();
  const shield = useMetrics((s) => profileShield(s.current, profileId));
  return (
    <p data-testid="protections" data-state={shield ?? "unavailable"}>
      {t("profiles.card_shield")}: <ShieldWord state={shield} />
    </p>
  );
}

export function DetailsPanel({ profile }: { profile: ProfileRow }) {
  const t = useT();
  const workflows = useWorkflows((s) => s.workflows);
  const [ping, setPing] = useState<string | null>(null);
  const startError = useProfiles((s) => s.profileErrors[profile.id]);
  const mode = runningMode(profile.status);
  const running = isRunning(profile.status);
  const proxy = profile.proxy && profile.proxy.host.trim() ? profile.proxy : null;
  const assigned = profile.assigned_workflow_id ? workflows.find((w) => w.id === profile.assigned_workflow_id) : undefined;
  const status = profileStateText(mode, profile.status === "ERROR");
  const policy = profile.execution_policy;
  const policyName = policyText(policy, POLICIES);

  const testProxy = async () => {
    if (!proxy) return;
    setPing(t("app.loading"));
    const r = await testProfileProxy(proxy);
    setPing(
      r === null
        ? null
        : r.state === "alive"
          ? `${Math.round(r.result.latency_ms)} ms`
          : r.state === "dead"
            ? r.error || t("profiles.offline")
            : `${t("proxies.state_untested")}: ${r.error}`,
    );
  };
  const openInStudio = async () => {
    if (!assigned) return;
    try {
      const [r, editor, labels] = await Promise.all([commands.getWorkflow(assigned.id), import("../../shared/workflow/editor"), import("../../shared/workflow/labels")]);
      const open = editor.editorStore.getState();
      // Unsaved work on the canvas is never replaced from here: the studio opens as it is.
      if (r.status === "error") console.error("Failed to load the workflow:", errorText(r.error));
      else if (!open.isDirty) open.loadFlow(r.data, labels.stepTitle);
      else console.warn("The studio has unsaved changes; the assigned workflow was not loaded over them");
    } catch (e) {
      console.error("Failed to load the workflow:", e);
    }
    uiStore.getState().setActiveNav("workflows");
  };
  const copyId = () => void navigator.clipboard?.writeText(profile.id).catch(() => {});

  return (
    <aside className="details-panel" data-testid="details-panel" aria-label={profile.name}>
      <header>
        <span className={`status-badge status-${mode ?? (running ? "running" : profile.status.toUpperCase() === "ERROR" ? "error" : "idle")}`} data-testid="panel-status">
          {status}
        </span>
        {profile.pid != null && running && <span className="mono muted">PID: {profile.pid}</span>}
        <h2>{profile.name}</h2>
        {startError && (
          <p className="tone-bad panel-start-error" data-testid="panel-start-error">
            {t("profiles.start_failed", { reason: startError })}
          </p>
        )}
        <div className="panel-actions">
          {running ? (
            <button onClick={() => void stopOne(profile)}>{t("profiles.stop")}</button>
          ) : (
            <button className="primary" onClick={() => void startOne(profile, "chrome")}>
              {t("profiles.start_chrome")}
            </button>
          )}
          <button onClick={() => openers.editor("edit", profile)}>{t("profiles.edit")}</button>
          <button aria-label={t("common.close")} onClick={() => uiStore.getState().setPanel("profile", null)}>
            ×
          </button>
        </div>
      </header>
      <Section title={t("profiles.fingerprint")}>
        <dl>
          <dt>{t("profiles.fp_os")}</dt>
          <dd>{profile.os_platform || "Windows 11"}</dd>
          <dt>{t("profiles.fp_screen")}</dt>
          <dd>{profile.screen_resolution || "1920×1080"}</dd>
          <dt>{t("profiles.fp_policy")}</dt>
          <dd data-testid="panel-policy">{policyName}</dd>
          <dt>{t("profiles.fp_browser")}</dt>
          <dd>v{profile.chrome_version || "158"}</dd>
        </dl>
        <ShieldLine profileId={profile.id} />
      </Section>
      <Section title={t("profiles.network")}>
        {proxy ? (
          <>
            <p className="mono">
              {proxy.protocol.toUpperCase()} {proxy.host}:{proxy.port}
              {proxy.username ? ` · ${proxy.username} / ********` : ""}
            </p>
            <button onClick={() => void testProxy()}>{t("profiles.ping")}</button> {ping && <span>{ping}</span>}
          </>
        ) : (
          <>
            <p>{t("profiles.direct")}</p>
            <p className="muted">{t("profiles.direct_hint")}</p>
          </>
        )}
      </Section>
      <Section title={t("profiles.assigned_workflow")}>
        {profile.assigned_workflow_id && (
          <>
            <p>
              {assigned ? assigned.name : t("profiles.missing_flow")} <span className="muted mono">ID: {profile.assigned_workflow_id}</span>
              {assigned && <span className="muted"> · {t("profiles.steps", { count: assigned.nodes.length })}</span>}
            </p>
            <button disabled={!assigned} onClick={() => void openInStudio()}>
              {t("profiles.open_in_workflows")}
            </button>
            <button onClick={() => void assignWorkflow(profile, null)}>{t("profiles.remove")}</button>
          </>
        )}
        <label className="field">
          {t(profile.assigned_workflow_id ? "profiles.change_workflow" : "profiles.assign_workflow")}
          <select
            value={profile.assigned_workflow_id ?? ""}
            onFocus={() => void workflowsStore.getState().load()}
            onChange={(e) => void assignWorkflow(profile, e.target.value || null)}
          >
            <option value="">{t("profiles.none_remove")}</option>
            <WorkflowOptions workflows={workflows} />
          </select>
        </label>
      </Section>
      <Section title={t("profiles.inspector")}>
        <button disabled={!mode} title={mode ? undefined : t("profiles.inspector_needs_start")} onClick={() => openers.inspector(profile)}>
          {t("profiles.open_inspector")}
        </button>
      </Section>
      <footer className="muted">
        <button className="link mono" title={profile.id} onClick={copyId}>
          {profile.id.slice(0, 16)}...
        </button>
        <span>{profile.group_name || t("profiles.default_group")}</span>
        <span>
          <RelativeTime when={profile.updated_at} />
        </span>
      </footer>
    </aside>
  );
}
