import { useEffect, useMemo, useState } from "react";

import { commands } from "../../bindings";
import { currentLang, t, useT } from "../../i18n";
import { errorText } from "../../ipc/errors";
import { uiStore } from "../../shared/ui";
import { Dialog } from "../../ui/Dialog";
import { useBatches } from "../../shared/batches";
import { useProfiles } from "../../shared/profiles";
import { editorStore } from "../../shared/workflow/editor";
import { stepTitle } from "../../shared/workflow/labels";
import { editorTypeOf, fromDefinition, labelOf } from "../../shared/workflow/model";
import { useWorkflows, workflowReadText, workflowsStore } from "../../shared/workflows";
import { counters, groupRuns, groupTargets, journalSteps, runWorkflowName, visibleRuns, type JournalStep, type RunGroup, type RunTab } from "./model";
import { groupTitleKey } from "../../shared/messages";
import { RunDiagnosis } from "./RunDiagnosis";
import { isActive, reachedSteps, runsStore, stepCounter, useRuns, type RunEntry } from "../../shared/runs";
import "./runs.css";

const TABS: readonly RunTab[] = ["all", "active", "completed", "failed"];

function duration(run: RunEntry, now: number): string {
  const start = Date.parse(run.startedAt ?? "");
  if (!Number.isFinite(start)) return "";
  const s = Math.max(0, Math.round(((run.terminalAt ?? now) - start) / 1000));
  return s >= 60 ? `${Math.floor(s / 60)}m ${s % 60}s` : `${s}s`;
}

async function stopRun(runId: string) {
  const r = await commands.cancelRun(runId).catch((e: unknown) => ({ status: "error" as const, error: e }));
  if (r.status === "error") console.warn("Stop failed:", errorText(r.error));
  const known = runsStore.getState().runs[runId];
  if (known) runsStore.getState().upsertRun({ ...known, status: "cancelled" });
}

async function openInStudio(workflowId: string) {
  // Unsaved work on the canvas is never replaced from here: the studio opens as it is.
  const open = editorStore.getState();
  if (open.isDirty) {
    if (open.activeFlowId !== workflowId)
      uiStore.getState().pushToast({
        type: "warning",
        title: { key: "runs.open_unsaved" },
        message: { key: "workflows.discard_body", values: { name: open.flowName || t("workflows.untitled") } },
      });
    uiStore.getState().setActiveNav("workflows");
    return;
  }
  const r = await commands.getWorkflow(workflowId);
  if (r.status === "error") {
    uiStore.getState().pushToast({ type: "error", title: { key: "runs.open_failed" }, message: workflowReadText(r.error) });
    return;
  }
  editorStore.getState().loadFlow(r.data, stepTitle);
  uiStore.getState().setActiveNav("workflows");
}

// The selected run (else the first listed): its times, error and its steps with their
// statuses. The steps are read once per run, as the run kept them.
// The run's journal, read again as its steps end and when it ends: every node visit with its
// outcome, duration and output.
function useJournal(runId: string, version: string): JournalStep[] | null {
  const [steps, setSteps] = useState<JournalStep[] | null>(null);
  useEffect(() => {
    let live = true;
    void (async () => {
      const all: unknown[] = [];
      let from = 0;
      // Pages of up to 500 until an empty one: a page of large entries ends early, before the end.
      for (;;) {
        const r = await commands.getRunEvents(runId, from, 500).catch(() => null);
        if (!r || r.status === "error") return;
        const page = JSON.parse(r.data.events_json) as unknown[];
        all.push(...page);
        if (page.length === 0 || r.data.next_seq <= from) break;
        from = r.data.next_seq - 1;
      }
      if (live) setSteps(journalSteps(JSON.stringify(all)));
    })();
    return () => {
      live = false;
    };
  }, [runId, version]);
  return steps;
}

interface RunStepName {
  id: string;
  own: boolean;
  label: string;
}

// An unlabelled kept step: the language's title of its kind.
function keptTitle(id: string, kindName: string): string {
  const type = editorTypeOf(kindName);
  return type ? stepTitle(type) : `${id} (${kindName})`;
}

function RunDetails({ run }: { run: RunEntry }) {
  const t = useT();
  const nodes = useRuns((s) => s.nodes[run.runId]);
  const ended = Object.values(nodes ?? {}).filter((n) => n.status !== "running").length;
  const journal = useJournal(run.runId, `${run.status}:${ended}`);
  const [flow, setFlow] = useState<{ runId: string; steps: RunStepName[]; called: RunStepName[] } | null>(null);
  const [failed, setFailed] = useState<string | null>(null);
  useEffect(() => {
    if (flow?.runId === run.runId) return;
    let live = true;
    setFailed(null);
    void (async () => {
      // The steps as the run started them; a run of an older build kept none, and its workflow
      // as stored now names them.
      const summary = await commands.getRunSummary(run.runId).catch(() => null);
      if (!live) return;
      if (summary?.status === "ok" && summary.data.steps) {
        const root = summary.data.workflow_id;
        const named = summary.data.steps.map((s) => ({ id: s.step_id, own: s.workflow_id === root, label: s.label ?? keptTitle(s.step_id, s.node_type) }));
        setFlow({ runId: run.runId, steps: named.filter((s) => s.own), called: named.filter((s) => !s.own) });
        return;
      }
      if (!run.workflowId) return;
      const r = await commands.getWorkflow(run.workflowId).catch((e: unknown) => ({ status: "error" as const, error: e }));
      if (!live) return;
      if (r.status === "error") return setFailed(workflowReadText(r.error));
      const { nodes: steps } = fromDefinition(r.data, stepTitle);
      setFlow({ runId: run.runId, steps: steps.map((n) => ({ id: n.id, own: true, label: labelOf(n) })), called: [] });
    })();
    return () => {
      live = false;
    };
  }, [run.runId, run.workflowId, flow?.runId]);
  const when = (ms: number | null | undefined) => (ms ? new Date(ms).toLocaleString(currentLang()) : t("common.unavailable"));
  return (
    <aside className="run-details" data-testid="run-details">
      <h3>{t("runs.details")}</h3>
      <dl>
        <dt>{t("runs.status")}</dt>
        <dd>{t(`workflows.run_status.${run.status}`)}</dd>
        <dt>{t("runs.started")}</dt>
        <dd>{when(Date.parse(run.startedAt ?? "") || null)}</dd>
        <dt>{t("runs.ended")}</dt>
        <dd>{when(run.terminalAt)}</dd>
        {run.error && (
          <>
            <dt>{t("common.error")}</dt>
            <dd className="tone-bad">{run.error}</dd>
          </>
        )}
      </dl>
      {failed && <p className="tone-bad">{failed}</p>}
      {run.status === "failed" && <RunDiagnosis runId={run.runId} stepName={(id) => flow?.steps.find((s) => s.id === id)?.label} />}
      {(flow || journal?.length) && (
        <ol className="run-steps">
          {[
            ...(flow?.steps ?? []),
            // Visits of steps the workflow does not list (those of a called workflow).
            ...(journal ?? [])
              .filter((j) => !flow?.steps.some((s) => s.id === j.stepId))
              .map((j) => ({ id: j.stepId, label: flow?.called.find((s) => s.id === j.stepId)?.label ?? `${j.stepId} (${j.nodeType})` })),
          ].map((step) => {
            const visit = journal?.find((j) => j.stepId === step.id);
            const live = nodes?.[step.id];
            // The live status while the step runs; the journal's once it has ended.
            const status = live?.status === "running" ? "running" : (visit?.status ?? live?.status ?? "idle");
            const fallback = status === "success" ? (visit?.fallback ?? live?.fallback ?? null) : null;
            // A skip's reason is the executor's word ("disabled"): the status says it.
            const message = status === "running" || status === "skipped" ? null : (visit?.message ?? live?.message ?? null);
            return (
              <li key={step.id} data-testid="run-step" data-step-id={step.id} data-status={status} data-fallback={fallback ?? undefined}>
                {step.label}{" "}
                <span className={`muted status-${status}${fallback ? " tone-warning" : ""}`}>
                  {fallback ? t(`workflows.node_fallback.${fallback}`) : t(`workflows.node_status.${status}`)}
                </span>
                {visit && status !== "running" && <span className="muted"> · {t("runs.step_ms", { ms: visit.durationMs })}</span>}
                {message && <div className={status === "failed" ? "tone-bad" : "muted"}>{visit?.errorCode ? `${visit.errorCode}: ` : ""}{message}</div>}
                {visit?.output != null && status === "success" && (
                  <div className="muted" data-testid="run-step-output">
                    {t("runs.step_output")}: <code>{visit.output}</code>
                  </div>
                )}
              </li>
            );
          })}
        </ol>
      )}
    </aside>
  );
}

function StepCounter({ run, workflowSteps }: { run: RunEntry; workflowSteps: number | undefined }) {
  const t = useT();
  const reached = useRuns((s) => reachedSteps(s, run.runId));
  const step = stepCounter(run, reached, workflowSteps);
  return step && <span data-testid="run-step-counter">{t("runs.step", step)}</span>;
}

export function RunCenter() {
  const t = useT();
  const runsById = useRuns((s) => s.runs);
  const pinned = useRuns((s) => s.pinned);
  const profiles = useProfiles((s) => s.profiles);
  const workflows = useWorkflows((s) => s.workflows);
  const [tab, setTab] = useState<RunTab>("all");
  const [search, setSearch] = useState("");
  const [now, setNow] = useState(Date.now());
  const [selected, setSelected] = useState<string | null>(null);
  const [details, setDetails] = useState(false);
  useEffect(() => {
    // Control+I (Meta+I) shows or hides the details.
    const onKey = (e: KeyboardEvent) => {
      if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === "i") {
        e.preventDefault();
        setDetails((d) => !d);
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);
  const runs = useMemo(() => Object.values(runsById), [runsById]);
  const anyActive = runs.some((r) => isActive(r.status));
  useEffect(() => void workflowsStore.getState().load(), []);
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), anyActive ? 1000 : 2500);
    return () => clearInterval(timer);
  }, [anyActive]);

  const names = useMemo(
    () => ({
      profile: (id: string) => {
        const p = profiles.find((x) => x.id === id);
        return p ? { name: p.name, pid: p.pid ?? null } : undefined;
      },
      workflow: (id: string) => workflows.find((w) => w.id === id)?.name,
    }),
    [profiles, workflows],
  );
  const stepsOf = (id: string) => workflows.find((w) => w.id === id)?.nodes.length;
  const count = counters(runs);
  const listed = visibleRuns(runs, tab, search, pinned, names);
  const batches = useBatches((s) => s.batches);
  const modes = useBatches((s) => s.modes);
  const groups = groupRuns(listed, (id) => id in batches || id in modes);
  const [stopping, setStopping] = useState<{ group: RunGroup; flow: string } | null>(null);
  const shown = listed.find((r) => r.runId === selected) ?? listed[0];

  return (
    <div className="run-center" data-testid="run-center">
      <h2>{t("runs.title")}</h2>
      <p className="muted">{t("runs.subtitle")}</p>
      <div className="cards">
        {(["total", "active", "completed", "failed"] as const).map((k) => (
          <div className="card" key={k} data-testid={`runs-${k}`}>
            <span className="muted">{t(`runs.count_${k}`)}</span>
            <b>{count[k]}</b>
          </div>
        ))}
      </div>
      <div className="toolbar-row">
        <div className="tabs" role="tablist">
          {TABS.map((k) => (
            <button key={k} role="tab" aria-selected={tab === k} onClick={() => setTab(k)}>{t(`runs.tab_${k}`)}</button>
          ))}
        </div>
        <input type="search" value={search} placeholder={t("runs.search")} onChange={(e) => setSearch(e.target.value)} />
        <button className="danger" disabled={!anyActive} onClick={() => runs.filter((r) => isActive(r.status)).forEach((r) => void stopRun(r.runId))}>{t("runs.stop_all")}</button>
        <button onClick={() => runsStore.getState().clearTerminal()}>{t("runs.clear")}</button>
        <button aria-pressed={details} data-testid="run-details-toggle" onClick={() => setDetails(!details)}>{t("runs.details")}</button>
      </div>
      {details && shown && <RunDetails run={shown} />}
      {groups.length === 0 && <p className="muted">{t("runs.none")}</p>}
      {groups.map((g) => {
        const flow = g.workflowId ? (runWorkflowName(g.runs[0]!, names) ?? t("common.unavailable")) : null;
        const running = g.runs.filter((r) => isActive(r.status)).length;
        const targets = groupTargets(g, pinned);
        return (
          <section key={g.key} className="run-group" data-testid="run-group">
            {g.isBatch && (
              <h3>
                {t(groupTitleKey(g, (id) => modes[id]), { workflow: flow ?? "", count: g.runs.length })}{" "}
                <span className="muted">
                  {t("runs.group_running", { count: running })} · {t("runs.group_completed", { count: g.runs.filter((r) => r.status === "completed").length })} ·{" "}
                  {t("runs.group_errors", { count: g.runs.filter((r) => r.status === "failed" || r.status === "cancelled").length })}
                </span>
                <span className="panel-actions group-actions">
                  <button data-testid="group-pin" onClick={() => runsStore.getState().setPinned(targets.ids, targets.pin)}>{t(targets.pin ? "runs.group_pin" : "runs.group_unpin")}</button>
                  <button className="danger" data-testid="group-stop" disabled={targets.stop.length === 0} onClick={() => setStopping({ group: g, flow: flow ?? t("runs.manual") })}>{t("runs.group_stop")}</button>
                  <button data-testid="group-clear" disabled={targets.clear.length === 0} onClick={() => runsStore.getState().clearTerminal(targets.clear)}>{t("runs.group_clear")}</button>
                </span>
              </h3>
            )}
            {g.runs.map((r) => {
              const p = names.profile(r.profileId);
              return (
                <div key={r.runId} onClick={() => setSelected(r.runId)} aria-current={shown?.runId === r.runId ? "true" : undefined} className={`run-card status-${r.status}`} data-testid="run-card" data-run-id={r.runId} data-status={r.status}>
                  <span className="run-state">{t(`workflows.run_status.${r.status}`)}</span>
                  {pinned[r.runId] && <span title={t("runs.pinned")}>📌</span>}
                  <b>{p?.name ?? t("common.unavailable")}</b>
                  {p?.pid != null && <span className="mono muted">PID {p.pid}</span>}
                  {/* A workflow of no known name (deleted, and its run's start named none) is not named by its id. */}
                  {runWorkflowName(r, names) ? <span data-testid="run-workflow">{runWorkflowName(r, names)}</span> : <span data-testid="run-workflow" className="muted" title={r.workflowId}>{t("common.unavailable")}</span>}
                  <StepCounter run={r} workflowSteps={stepsOf(r.workflowId)} />
                  <span className="muted">{duration(r, now)}</span>
                  {r.error && <span className="tone-bad">{r.error}</span>}
                  <span className="panel-actions">
                    <button onClick={() => void commands.focusProfileWindow(r.profileId).catch((e: unknown) => console.warn("Focus failed:", e))}>{t("runs.focus")}</button>
                    {isActive(r.status) && <button className="danger" onClick={() => void stopRun(r.runId)}>{t("workflows.stop")}</button>}
                    <button title={t("runs.pin_hint")} onClick={() => runsStore.getState().setPinned([r.runId], !pinned[r.runId])}>{t(pinned[r.runId] ? "runs.unpin" : "runs.pin")}</button>
                    <button data-testid="open-profile" onClick={() => openProfile(r.profileId)}>{t("runs.open_profile")}</button>
                    {r.workflowId && <button onClick={() => void openInStudio(r.workflowId)}>{t("runs.open_studio")}</button>}
                  </span>
                </div>
              );
            })}
          </section>
        );
      })}
      {stopping && (
        <StopGroupDialog
          group={stopping.group}
          flow={stopping.flow}
          onClose={() => setStopping(null)}
        />
      )}
    </div>
  );
}

function StopGroupDialog({ group, flow, onClose }: { group: RunGroup; flow: string; onClose: () => void }) {
  const t = useT();
  const pinned = useRuns((s) => s.pinned);
  const ids = groupTargets(group, pinned).stop;
  return (
    <Dialog title={t("runs.group_stop_title", { count: ids.length, workflow: flow })} role="alertdialog" onEscape={onClose} testId="stop-group">
      <p>{t("runs.group_stop_body", { count: ids.length })}</p>
      <div className="dialog-actions">
        <button onClick={onClose}>{t("common.cancel")}</button>
        <button className="danger" data-testid="stop-group-confirm" onClick={() => (ids.forEach((id) => void stopRun(id)), onClose())}>{t("runs.group_stop")}</button>
      </div>
    </Dialog>
  );
}

// The profile's details panel in the profiles hub.
function openProfile(profileId: string) {
  uiStore.getState().setPanel("profile", profileId);
  uiStore.getState().setActiveNav("profiles");
}
