import { useEffect, useMemo, useRef, useState } from "react";

import { useShallow } from "zustand/react/shallow";

import { commands, type MacroSequence, type ProfileDto } from "../../bindings";
import { liveSources } from "../../app/actionChecks";
import { LIGHT_WORKER_AVAILABLE } from "../../app/features";
import { requestRunParameters } from "../../app/runParameters";
import { useT } from "../../i18n";
import { errorText } from "../../ipc/errors";
import { PAGE_SIZES, profilesStore, useProfiles } from "./store";
import { runsStore } from "../runs/store";
import { useRunning } from "../../stores/running";
import { uiStore, useUi } from "../../stores/ui";
import { useWorkflows } from "../workflows/store";
import {
  batchAssignWorkflow,
  batchClone,
  batchDelete,
  batchExport,
  batchGroup,
  batchMacro,
  batchNavigate,
  batchStart,
  batchStop,
  batchTile,
  hiddenSentence,
  loadWorkflows,
  openers,
  progressStore,
  toast,
  useProgress,
  type CloneOptions,
} from "./ProfilesActions";
import { launchBatch, preflight, preflightSummary, preflightText, type LaunchMode as WorkflowMode, type PreflightEntry } from "./ProfilesBatchLaunch";
import { Checklist, DetailsPanel, WorkflowOptions } from "./ProfilesPanels";
import { ProfilesTable, setConfirm } from "./ProfilesTable";
import { cloneNames, loadedGroups, statusBadge } from "./ProfilesView";
import { Dialog } from "../../ui/Dialog";

// Every stored group (the loaded rows' when the back end names none).
const allGroups = (s: { fleet: { groups: string[] } | null; profiles: ProfileDto[] }) => s.fleet?.groups ?? loadedGroups(s.profiles);

type HubDialog =
  | { kind: "confirm"; title: string; body: string; resolve: (yes: boolean) => void }
  | { kind: "navigate" }
  | { kind: "launch"; mode: "chrome" | "light" }
  | { kind: "group" }
  | { kind: "macro"; sequences: MacroSequence[] }
  | { kind: "workflow" }
  | { kind: "clone" }
  | { kind: "batch-workflow" };

// The whole store, whatever the search, filters and page show.
function SummaryCards() {
  const t = useT();
  const fleet = useProfiles((s) => s.fleet);
  // Over every stored profile, as the header counts them: the page's rows are only a part.
  const running = useRunning((s) => s.counts);
  return (
    <div className="cards">
      <div className="card">
        <small>{t("profiles.card_total")}</small>
        <strong data-testid="card-total">{fleet ? fleet.total : "—"}</strong>
      </div>
      <div className="card">
        <small>{t("profiles.card_active")}</small>
        <strong data-testid="card-active">{running ? running.chrome + running.light : "—"}</strong>
        {running && (
          <span className="muted">{t("profiles.card_active_split", { chrome: running.chrome, light: running.light })}</span>
        )}
      </div>
      <div className="card">
        <small>{t("profiles.card_proxy")}</small>
        <strong data-testid="card-proxy">{fleet ? fleet.with_proxy : "—"}</strong>
        {fleet && <span className="muted">{t("profiles.card_proxy_linked", { total: fleet.total })}</span>}
      </div>
      <div className="card">
        <small>{t("profiles.card_shield")}</small>
        <strong className="muted">{t("common.unavailable")}</strong>
      </div>
    </div>
  );
}

function Toolbar({ panelOpen, togglePanel }: { panelOpen: boolean; togglePanel: () => void }) {
  const t = useT();
  const search = useProfiles((s) => s.search);
  const group = useProfiles((s) => s.groupFilter);
  const status = useProfiles((s) => s.statusFilter);
  const groups = useProfiles(useShallow((s) => allGroups(s)));
  const store = () => profilesStore.getState();
  return (
    <div className="toolbar">
      <button className="primary" data-testid="new-profile" onClick={() => openers.editor("create")}>
        {t("profiles.new")}
      </button>
      <button onClick={() => openers.importDialog()}>{t("profiles.import")}</button>
      <button onClick={() => uiStore.getState().setBulkProxyTest(true)}>{t("profiles.bulk_proxy_test")}</button>
      <input
        className="search"
        type="search"
        data-testid="profiles-search"
        aria-label={t("header.search_placeholder")}
        placeholder={t("header.search_placeholder")}
        value={search}
        onChange={(e) => store().setSearch(e.target.value)}
      />
      <select aria-label={t("profiles.group_filter")} value={group} onChange={(e) => store().setGroupFilter(e.target.value)}>
        <option value="all">{t("profiles.all_groups")}</option>
        {groups.map((g) => (
          <option key={g} value={g}>
            {t("profiles.group_option", { group: g })}
          </option>
        ))}
        {group !== "all" && !groups.includes(group) && <option value={group}>{t("profiles.group_option", { group })}</option>}
      </select>
      <select aria-label={t("profiles.status_filter")} data-testid="status-filter" value={status} onChange={(e) => store().setStatusFilter(e.target.value)}>
        <option value="all">{t("profiles.all_statuses")}</option>
        <option value="IDLE">{t("profiles.status_idle")}</option>
        <option value="RUNNING_CHROMIUM">{t("profiles.status_chrome")}</option>
        {LIGHT_WORKER_AVAILABLE && <option value="RUNNING_LIGHT">{t("profiles.status_light")}</option>}
        <option value="ERROR">{t("profiles.status_error")}</option>
      </select>
      <button title={t("profiles.refresh")} aria-label={t("profiles.refresh")} onClick={() => void store().fetchProfiles().catch(() => {})}>
        ⟳
      </button>
      <button aria-pressed={panelOpen} title={t("profiles.details_toggle")} onClick={togglePanel}>
        ☰
      </button>
    </div>
  );
}

function FilterChips() {
  const t = useT();
  const search = useProfiles((s) => s.search);
  const group = useProfiles((s) => s.groupFilter);
  const status = useProfiles((s) => s.statusFilter);
  const store = () => profilesStore.getState();
  if (!search && group === "all" && status === "all") return null;
  return (
    <div className="chips">
      {search && <button onClick={() => store().setSearch("")}>“{search}” ×</button>}
      {group !== "all" && <button onClick={() => store().setGroupFilter("all")}>{t("profiles.group_option", { group })} ×</button>}
      {status !== "all" && <button onClick={() => store().setStatusFilter("all")}>{t(`profiles.status_${statusBadge(status)}`)} ×</button>}
      <button className="link" onClick={() => store().resetFilters()}>
        {t("profiles.clear_all")}
      </button>
    </div>
  );
}

function Pagination() {
  const t = useT();
  const page = useProfiles((s) => s.page);
  const limit = useProfiles((s) => s.limit);
  const total = useProfiles((s) => s.total);
  const pages = Math.max(1, Math.ceil(total / limit));
  const store = () => profilesStore.getState();
  return (
    <nav className="pagination" aria-label={t("profiles.pagination")}>
      <button disabled={page <= 1} onClick={() => store().setPage(page - 1)} aria-label={t("profiles.prev_page")}>
        ‹
      </button>
      <span data-testid="page-label">{t("profiles.page_of", { page, pages })}</span>
      <button disabled={page >= pages} onClick={() => store().setPage(page + 1)} aria-label={t("profiles.next_page")} data-testid="next-page">
        ›
      </button>
      <select aria-label={t("profiles.page_size")} value={limit} onChange={(e) => store().setLimit(Number(e.target.value))} data-testid="page-size">
        {PAGE_SIZES.map((n) => (
          <option key={n} value={n}>
            {t("profiles.per_page", { count: n })}
          </option>
        ))}
      </select>
    </nav>
  );
}

function ProgressPanel() {
  const t = useT();
  const title = useProgress((s) => s.title);
  const items = useProgress((s) => s.items);
  const finished = useProgress((s) => s.finished);
  const summary = useProgress((s) => s.summary);
  if (!title) return null;
  const done = items.filter((i) => i.state === "done" || i.state === "failed" || i.state === "skipped").length;
  const failures = items.filter((i) => i.state === "failed" || i.state === "skipped");
  return (
    <section className="progress-panel" data-testid="batch-progress" aria-live="polite">
      <header>
        <strong>{title}</strong>
        <span className="muted">{finished ? summary : t("profiles.progress", { done, total: items.length })}</span>
        {finished && <button onClick={() => progressStore.getState().close()}>{t("common.close")}</button>}
      </header>
      <progress max={items.length || 1} value={done} />
      <ul>
        {(finished ? failures : items).map((i) => (
          <li key={i.id} className={`progress-${i.state}`}>
            <span>{i.name}</span> <span className="muted">{t(`profiles.item_${i.state}`)}</span>
            {i.detail && <span className={i.state === "failed" ? "tone-bad" : "muted"}> — {i.detail}</span>}
          </li>
        ))}
      </ul>
    </section>
  );
}

function SelectionBar({ open }: { open: (d: HubDialog) => void }) {
  const t = useT();
  const selected = useProfiles((s) => s.selectedIds);
  const rows = useProfiles((s) => s.profiles);
  const busy = useProgress((s) => s.title !== null && !s.finished);
  const [running, setRunning] = useState(false);
  const hidden = useMemo(() => hiddenSentence(selected), [selected, rows, t]);
  if (selected.length === 0) return null;
  const ids = selected;
  const run = (work: () => Promise<void>) => {
    setRunning(true);
    void work().finally(() => setRunning(false));
  };
  const disabled = busy || running;
  const macro = async () => {
    try {
      const r = await commands.listMacroSequences(null);
      if (r.status === "error") throw new Error(errorText(r.error));
      open({ kind: "macro", sequences: r.data });
    } catch (e) {
      toast("error", { key: "profiles.macro_failed" }, e instanceof Error ? e.message : errorText(e));
    }
  };
  return (
    <div className="selection-bar" data-testid="selection-bar">
      <strong>{t("profiles.selected", { count: ids.length })}</strong>
      <button disabled={disabled} onClick={() => open({ kind: "launch", mode: "chrome" })}>
        {t("profiles.batch_chrome")}
      </button>
      {LIGHT_WORKER_AVAILABLE && (
        <button disabled={disabled} onClick={() => open({ kind: "launch", mode: "light" })}>
          {t("profiles.batch_light")}
        </button>
      )}
      <button disabled={disabled} data-testid="batch-stop" onClick={() => run(() => batchStop(ids))}>
        {t("profiles.batch_stop")}
      </button>
      <button disabled={disabled} onClick={() => open({ kind: "navigate" })}>
        {t("profiles.batch_navigate")}
      </button>
      <button disabled={disabled} onClick={() => void macro()}>
        {t("profiles.batch_macro")}
      </button>
      <button disabled={disabled} onClick={() => open({ kind: "batch-workflow" })}>
        {t("profiles.batch_workflow")}
      </button>
      <button disabled={disabled} onClick={() => open({ kind: "group" })}>
        {t("profiles.batch_group")}
      </button>
      <button disabled={disabled} onClick={() => open({ kind: "workflow" })}>
        {t("profiles.batch_assign_workflow")}
      </button>
      <button disabled={disabled} onClick={() => open({ kind: "clone" })}>
        {t("profiles.batch_clone")}
      </button>
      <button disabled={disabled} onClick={() => run(() => batchTile(ids))}>
        {t("profiles.batch_tile")}
      </button>
      <button disabled={disabled} onClick={() => run(() => batchExport(ids))}>
        {t("profiles.batch_export")}
      </button>
      <button disabled={disabled} className="danger" onClick={() => run(() => batchDelete(ids, confirm(open)))}>
        {t("profiles.delete")}
      </button>
      <button className="link" onClick={() => profilesStore.getState().setSelected([])}>
        {t("profiles.clear_selection")}
      </button>
      {/* Every action above acts on the whole selection; what it holds out of sight is named. */}
      {hidden && (
        <p className="selection-hidden" role="status" data-testid="selection-hidden">
          {hidden}{" "}
          <button
            className="link"
            onClick={() => {
              const shown = new Set(profilesStore.getState().profiles.map((p) => p.id));
              profilesStore.getState().setSelected(selected.filter((id) => shown.has(id)));
            }}
          >
            {t("profiles.unselect_hidden")}
          </button>
        </p>
      )}
    </div>
  );
}

const confirm = (open: (d: HubDialog) => void) => (title: string, body: string) =>
  new Promise<boolean>((resolve) => open({ kind: "confirm", title, body, resolve }));

function Modal({ title, children, onClose, testId }: { title: string; children: React.ReactNode; onClose: () => void; testId?: string }) {
  return (
    <Dialog label={title} testId={testId} onEscape={onClose} onScrim={onClose} containClicks>
      <h2>{title}</h2>
      {children}
    </Dialog>
  );
}

function TextDialog({ title, label, initial, onSubmit, onClose, testId }: { title: string; label: string; initial?: string; onSubmit: (v: string) => void; onClose: () => void; testId?: string }) {
  const t = useT();
  const [value, setValue] = useState(initial ?? "");
  return (
    <Modal title={title} onClose={onClose} testId={testId}>
      <form
        onSubmit={(e) => {
          e.preventDefault();
          onSubmit(value);
          onClose();
        }}
      >
        <label className="field">
          {label}
          <input autoFocus value={value} onChange={(e) => setValue(e.target.value)} />
        </label>
        <div className="dialog-actions">
          <button type="button" onClick={onClose}>
            {t("run_params.cancel")}
          </button>
          <button type="submit" className="primary">
            {t("profiles.ok")}
          </button>
        </div>
      </form>
    </Modal>
  );
}

function CloneDialog({ ids, onClose }: { ids: string[]; onClose: () => void }) {
  const t = useT();
  const rows = useProfiles((s) => s.profiles);
  const workflows = useWorkflows((s) => s.workflows);
  const groups = useProfiles(useShallow((s) => allGroups(s)));
  const first = rows.find((p) => ids.includes(p.id));
  const [copies, setCopies] = useState("1");
  const [pattern, setPattern] = useState("{name} - copy {n}");
  const [groupMode, setGroupMode] = useState<"keep" | "existing" | "new">("keep");
  const [group, setGroup] = useState(groups[0] ?? "");
  const [newGroup, setNewGroup] = useState("");
  const [randomize, setRandomize] = useState(true);
  const [os, setOs] = useState("");
  const [cookies, setCookies] = useState(false);
  const [wfMode, setWfMode] = useState<"keep" | "none" | "one">("keep");
  const [wf, setWf] = useState(workflows[0]?.id ?? "");
  const [error, setError] = useState<string | null>(null);
  const n = Number(copies);
  const submit = () => {
    if (!Number.isInteger(n) || n < 1 || n > 100) return setError(t("profiles.clone_copies_range"));
    if (groupMode === "new" && !newGroup.trim()) return setError(t("profiles.clone_group_required"));
    const options: CloneOptions = {
      copies: n,
      pattern,
      targetGroup: groupMode === "keep" ? null : groupMode === "new" ? newGroup.trim() : group,
      randomize,
      os: os || null,
      cloneCookies: cookies,
      workflowId: wfMode === "keep" ? undefined : wfMode === "none" ? null : wf,
    };
    onClose();
    void batchClone(ids, options);
  };
  return (
    <Modal title={t("profiles.clone_title")} onClose={onClose} testId="clone-dialog">
      <label className="field">
        {t("profiles.clone_copies")}
        <input type="number" min={1} max={100} value={copies} onChange={(e) => setCopies(e.target.value)} />
      </label>
      <label className="field">
        {t("profiles.clone_pattern")}
        <input list="clone-patterns" value={pattern} onChange={(e) => setPattern(e.target.value)} />
        <datalist id="clone-patterns">
          {["{name} - copy {n}", "{name} #{n}", "{name} - clone {n}", "{name}_batch_{n}"].map((p) => (
            <option key={p} value={p} />
          ))}
        </datalist>
      </label>
      {first && Number.isInteger(n) && n >= 1 && (
        <p className="muted">
          {t("profiles.clone_preview")}: {cloneNames(pattern, first.name, Math.min(n, 3)).join(", ")}
          {n > 3 ? ", …" : ""}
        </p>
      )}
      <label className="field">
        {t("profiles.clone_group")}
        <select value={groupMode} onChange={(e) => setGroupMode(e.target.value as typeof groupMode)}>
          <option value="keep">{t("profiles.clone_group_keep")}</option>
          {groups.length > 0 && <option value="existing">{t("profiles.clone_group_existing")}</option>}
          <option value="new">{t("profiles.clone_group_new")}</option>
        </select>
      </label>
      {groupMode === "existing" && (
        <select value={group} onChange={(e) => setGroup(e.target.value)}>
          {groups.map((g) => (
            <option key={g}>{g}</option>
          ))}
        </select>
      )}
      {groupMode === "new" && <input aria-label={t("profiles.clone_group_new")} value={newGroup} onChange={(e) => setNewGroup(e.target.value)} />}
      <label className="switch">
        <input type="checkbox" checked={randomize} onChange={(e) => setRandomize(e.target.checked)} />
        <span>
          {t("profiles.clone_randomize")}
          <small>{t(randomize ? "profiles.clone_randomize_on" : "profiles.clone_randomize_off")}</small>
        </span>
      </label>
      {randomize && (
        <select aria-label={t("profiles.fp_os")} value={os} onChange={(e) => setOs(e.target.value)}>
          <option value="">{t("profiles.clone_os_mix")}</option>
          <option value="Windows">Windows</option>
          <option value="macOS">macOS</option>
          <option value="Linux">Linux</option>
        </select>
      )}
      <label className="switch">
        <input type="checkbox" checked={cookies} onChange={(e) => setCookies(e.target.checked)} />
        <span>{t("profiles.clone_cookies")}</span>
      </label>
      <label className="field">
        {t("profiles.assigned_workflow")}
        <select value={wfMode} onChange={(e) => setWfMode(e.target.value as typeof wfMode)}>
          <option value="keep">{t("profiles.clone_wf_keep")}</option>
          <option value="none">{t("profiles.none_remove")}</option>
          {workflows.length > 0 && <option value="one">{t("profiles.clone_wf_one")}</option>}
        </select>
      </label>
      {wfMode === "one" && (
        <select value={wf} onChange={(e) => setWf(e.target.value)}>
          {workflows.map((w) => (
            <option key={w.id} value={w.id}>
              {w.name} ({t("profiles.steps", { count: w.nodes.length })})
            </option>
          ))}
        </select>
      )}
      {error && <p className="tone-bad">{error}</p>}
      <div className="dialog-actions">
        <button onClick={onClose}>{t("run_params.cancel")}</button>
        <button className="primary" onClick={submit}>
          {t("profiles.batch_clone")}
        </button>
      </div>
    </Modal>
  );
}

function BatchWorkflowDialog({ ids, onClose }: { ids: string[]; onClose: () => void }) {
  const t = useT();
  const rows = useProfiles((s) => s.profiles);
  const workflows = useWorkflows((s) => s.workflows);
  const [kind, setKind] = useState<"one" | "assigned">("one");
  const [wf, setWf] = useState(workflows[0]?.id ?? "");
  const mode: WorkflowMode = kind === "one" ? { kind, workflowId: wf } : { kind };
  const entries: PreflightEntry[] = useMemo(
    () => preflight({ profileIds: ids, mode, profiles: rows, workflows, sources: liveSources() }),
    [ids, kind, wf, rows, workflows],
  );
  const launch = async () => {
    onClose();
    const chosen = kind === "one" ? workflows.find((w) => w.id === wf) : undefined;
    let values: Awaited<ReturnType<typeof requestRunParameters>> = {};
    if (chosen) {
      values = await requestRunParameters(chosen.name || t("run_params.untitled"), chosen.parameters, true);
      if (values === null) return;
    }
    const name = (id: string) => rows.find((p) => p.id === id)?.name ?? id;
    progressStore.getState().start(t("profiles.batch_workflow"), entries.map((e) => ({ id: e.profileId, name: name(e.profileId) })));
    const outcome = await launchBatch(entries, values, {
      startProfile: (id) => profilesStore.getState().startProfile(id, "chrome"),
      executeWorkflow: (p, w, def, params) => commands.executeWorkflow(p, w, def, params),
      addRun: (r) =>
        runsStore.getState().upsertRun({ runId: r.runId, profileId: r.profileId, workflowId: r.workflowId, status: "running", error: null, stepIndex: null, totalSteps: null, batchId: r.batchId }),
      progress: (o) => {
        const state = o.kind === "pending" ? "waiting" : o.kind === "starting" || o.kind === "running" ? "working" : o.kind === "started" ? "done" : o.kind === "rejected" ? "failed" : "skipped";
        progressStore.getState().update(o.profileId, state, "reason" in o ? o.reason : null);
      },
    });
    progressStore.getState().finish(t("batch_launch.outcome", { started: outcome.started, rejected: outcome.rejected, skipped: outcome.skipped }));
  };
  return (
    <Modal title={t("profiles.batch_workflow")} onClose={onClose} testId="batch-workflow-dialog">
      <label className="field">
        <select value={kind} onChange={(e) => setKind(e.target.value as "one" | "assigned")}>
          <option value="one">{t("batch_launch.mode_one")}</option>
          <option value="assigned">{t("batch_launch.mode_assigned")}</option>
        </select>
      </label>
      {kind === "one" && (
        <select value={wf} onChange={(e) => setWf(e.target.value)}>
          <WorkflowOptions workflows={workflows} />
        </select>
      )}
      <p>{preflightSummary(entries)}</p>
      <ul className="preflight">
        {entries.map((e) => (
          <li key={e.profileId} className={e.eligible ? "" : "muted"}>
            {e.profile?.name ?? e.profileId}: {preflightText(e.state)}
          </li>
        ))}
      </ul>
      <div className="dialog-actions">
        <button onClick={onClose}>{t("run_params.cancel")}</button>
        <button className="primary" disabled={!entries.some((e) => e.eligible)} onClick={() => void launch()}>
          {t("batch_launch.launch")}
        </button>
      </div>
    </Modal>
  );
}

function Dialogs({ dialog, close }: { dialog: HubDialog | null; close: () => void }) {
  const t = useT();
  const ids = useProfiles((s) => s.selectedIds);
  const workflows = useWorkflows((s) => s.workflows);
  const [sequence, setSequence] = useState("");
  const [workflow, setWorkflow] = useState("");
  if (!dialog) return null;
  switch (dialog.kind) {
    case "confirm": {
      const answer = (yes: boolean) => {
        dialog.resolve(yes);
        close();
      };
      return (
        <Modal title={dialog.title} onClose={() => answer(false)} testId="confirm-dialog">
          <p className="dialog-body">{dialog.body}</p>
          <div className="dialog-actions">
            <button onClick={() => answer(false)}>{t("run_params.cancel")}</button>
            <button className="danger" onClick={() => answer(true)}>
              {t("profiles.delete")}
            </button>
          </div>
        </Modal>
      );
    }
    case "launch":
      return (
        <TextDialog
          title={t(dialog.mode === "chrome" ? "profiles.batch_chrome" : "profiles.batch_light")}
          label={t("profiles.custom_url")}
          onClose={close}
          onSubmit={(url) => void batchStart(ids, dialog.mode, url.trim() || null)}
          testId="batch-launch-dialog"
        />
      );
    case "navigate":
      return <TextDialog title={t("profiles.batch_navigate")} label={t("profiles.url")} onClose={close} onSubmit={(url) => void batchNavigate(ids, url)} />;
    case "group":
      return <TextDialog title={t("profiles.batch_group")} label={t("profiles.group")} onClose={close} onSubmit={(g) => g.trim() && void batchGroup(ids, g)} />;
    case "macro": {
      const chosen = sequence || dialog.sequences[0]?.id || "";
      return (
        <Modal title={t("profiles.batch_macro")} onClose={close}>
          <select value={chosen} onChange={(e) => setSequence(e.target.value)}>
            {dialog.sequences.map((s) => (
              <option key={s.id} value={s.id}>
                {s.name}
              </option>
            ))}
          </select>
          <div className="dialog-actions">
            <button onClick={close}>{t("run_params.cancel")}</button>
            <button
              className="primary"
              disabled={!chosen}
              onClick={() => {
                close();
                void batchMacro(ids, chosen);
              }}
            >
              {t("profiles.ok")}
            </button>
          </div>
        </Modal>
      );
    }
    case "workflow":
      return (
        <Modal title={t("profiles.batch_assign_workflow")} onClose={close}>
          <select value={workflow} onChange={(e) => setWorkflow(e.target.value)}>
            <option value="">{t("profiles.none_remove")}</option>
            <WorkflowOptions workflows={workflows} />
          </select>
          <div className="dialog-actions">
            <button onClick={close}>{t("run_params.cancel")}</button>
            <button
              className="primary"
              onClick={() => {
                close();
                void batchAssignWorkflow(ids, workflow || null);
              }}
            >
              {t("profiles.ok")}
            </button>
          </div>
        </Modal>
      );
    case "clone":
      return <CloneDialog ids={ids} onClose={close} />;
    case "batch-workflow":
      return <BatchWorkflowDialog ids={ids} onClose={close} />;
  }
}

export function Profiles() {
  const t = useT();
  const total = useProfiles((s) => s.total);
  const error = useProfiles((s) => s.error);
  const filtered = useProfiles((s) => !!s.search || s.groupFilter !== "all" || s.statusFilter !== "all");
  const panel = useUi((s) => s.panels.profile);
  const rows = useProfiles((s) => s.profiles);
  const [panelShown, setPanelShown] = useState(true);
  const [dialog, setDialog] = useState<HubDialog | null>(null);
  const opener = useRef(setDialog);
  opener.current = setDialog;
  const panelProfile = panel.open ? rows.find((p) => p.id === panel.id) : undefined;

  useEffect(() => {
    void loadWorkflows();
    setConfirm(confirm((d) => opener.current(d)));
    const onKey = (e: KeyboardEvent) => {
      if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === "i") {
        e.preventDefault();
        setPanelShown((v) => !v);
      } else if (e.key === "Escape") {
        const el = document.activeElement;
        if (el instanceof HTMLInputElement || el instanceof HTMLTextAreaElement || el instanceof HTMLSelectElement) return;
        if (uiStore.getState().panels.profile.open) uiStore.getState().setPanel("profile", null);
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  return (
    <section className="profiles-hub" data-testid="profiles-hub">
      <header className="screen-title">
        <h1>{t("profiles.title")}</h1>
        <p className="muted">{t("profiles.subtitle")}</p>
      </header>
      <Checklist />
      <SummaryCards />
      <Toolbar panelOpen={panelShown} togglePanel={() => setPanelShown((v) => !v)} />
      <FilterChips />
      {error && (
        <p className="tone-bad" role="alert">
          {error}
        </p>
      )}
      <SelectionBar open={setDialog} />
      <ProgressPanel />
      <div className="hub-body">
        <ProfilesTable hasFilters={filtered || total > 0} />
        {panelShown && panelProfile && <DetailsPanel profile={panelProfile} />}
      </div>
      <Pagination />
      <Dialogs dialog={dialog} close={() => setDialog(null)} />
    </section>
  );
}
