// The restart that installs a downloaded update: what running work and unsaved drafts it would
// end, the record the back end keeps across it, and the restore at the next start.

import type { UpdateRestorePayload, UpdateRestartProfile, UpdateRestartReport } from "../../bindings";
import { isScreen, SCREENS } from "../../shared/ui";
import { restartStore, type BlockingEditor, type Inventory, type RunItem } from "../../shared/restartStore";
import { restoredAgentText, restoredNotice, updateStopFailedText, withReopenedText } from "../../shared/messages";


export interface StudioDraft {
  workflowId: string | null;
  // The workflow as the editor holds it.
  draft: { name?: unknown; description?: unknown; parameters?: unknown; variables?: unknown; nodes?: unknown; edges?: unknown } | null;
}

// What the screens that hold running work or drafts report; a screen that is not part of this
// build reports nothing.
export interface WorkSources {
  restartProfiles: () => Promise<UpdateRestartProfile[]>;
  activeRuns: () => RunItem[];
  agent: () => { running: boolean; composerText: string; workflow: unknown; workflowName: string };
  studio: () => StudioDraft | null;
  recorderNames: () => string[];
  macroNames: () => string[];
  synchronizerActive: () => boolean;
  activeNav: () => string;
  layout: () => Record<string, unknown>;
  now: () => number;
}


const modeOf = (m: string | undefined | null): "chrome" | "light" => (m === "light" ? "light" : "chrome");

export async function buildInventory(src: WorkSources, targetVersion: string, reopen: boolean): Promise<Inventory> {
  const running = await src.restartProfiles();
  const profiles = running.map((p) => ({ id: p.profile_id, name: p.profile_name || p.profile_id, mode: modeOf(p.mode) }));
  const activeRuns = src.activeRuns();
  const agent = src.agent();
  const studio = src.studio();
  const recorderNames = src.recorderNames();
  const macroNames = src.macroNames();
  const synchronizerActive = src.synchronizerActive();
  const { profileDrawerDirty, aiProviderDirty } = restartStore.getState();
  const blockingEditors: BlockingEditor[] = [];
  if (profileDrawerDirty) blockingEditors.push("profile");
  if (aiProviderDirty) blockingEditors.push("aiProvider");
  const hasStudioDraft = Boolean(studio?.draft);
  const hasAgentDraft = agent.workflow !== null && agent.workflow !== undefined;
  const hasAgentComposer = agent.composerText.trim().length > 0;
  const nav = src.activeNav();
  const payload: UpdateRestorePayload = {
    schema_version: 1,
    created_at_ms: src.now(),
    target_version: targetVersion,
    active_nav: isScreen(nav) ? nav : "profiles",
    sub_view_json: JSON.stringify(src.layout()),
    studio_workflow_id: hasStudioDraft ? (studio?.workflowId ?? null) : null,
    studio_draft_json: hasStudioDraft ? JSON.stringify(studio?.draft) : null,
    agent_composer_text: agent.composerText,
    agent_workflow_json: hasAgentDraft ? JSON.stringify(agent.workflow) : null,
    agent_workflow_name: hasAgentDraft ? agent.workflowName : "",
    reopen_profile_ids: reopen ? profiles.map((p) => p.id) : [],
    reopen_profile_modes: reopen ? Object.fromEntries(profiles.map((p) => [p.id, p.mode])) : {},
  };
  const work = {
    profiles,
    activeRuns,
    agentRunning: agent.running,
    recorderNames,
    macroNames,
    synchronizerActive,
    hasStudioDraft,
    hasAgentDraft,
    hasAgentComposer,
    blockingEditors,
  };
  const d = studio?.draft;
  const comparison = JSON.stringify({
    ...work,
    studioWorkflowId: studio?.workflowId ?? null,
    studioDraft: d ? [d.name, d.description, d.parameters, d.variables, d.nodes, d.edges] : null,
    composer: agent.composerText,
  });
  const hasUnsavedWork = Object.values(work).some((v) => (Array.isArray(v) ? v.length > 0 : v));
  return { ...work, hasUnsavedWork, payload, comparison };
}

export interface RestartDeps {
  sources: WorkSources;
  write: (payload: UpdateRestorePayload) => Promise<void>;
  prepare: () => Promise<UpdateRestartReport>;
  remove: () => Promise<void>;
  startProfile: (id: string, mode: "chrome" | "light") => Promise<boolean>;
  refreshProfiles: () => void;
  install: () => Promise<void>;
  setInstallError: (text: string) => void;
  toastError: (title: string, message: string) => void;
  t: (key: string, values?: Record<string, string | number>) => string;
  errorText: (e: unknown) => string;
}

const set = (patch: Partial<ReturnType<typeof restartStore.getState>>) => restartStore.setState(patch);

// Starts the stopped profiles of the record again, one after the other; returns the suffix that
// says how many came back.
async function reopen(deps: RestartDeps, inv: Inventory, chosen: boolean, stopped: ReadonlySet<string>, message: string): Promise<string> {
  if (!chosen) return message;
  let back = 0;
  for (const id of inv.payload.reopen_profile_ids) {
    if (!stopped.has(id)) continue;
    if (await deps.startProfile(id, modeOf(inv.payload.reopen_profile_modes[id]))) back++;
  }
  deps.refreshProfiles();
  return withReopenedText(message, back, deps.t);
}

export async function installWith(deps: RestartDeps, inv: Inventory, chosen: boolean): Promise<void> {
  const { t } = deps;
  if (inv.blockingEditors.length) {
    set({ error: t("update.blocked_install") });
    return;
  }
  set({ isBusy: true, error: null });
  const fail = (text: string) => {
    set({ error: text, isBusy: false });
    deps.toastError(t("update.prepare_failed"), text);
  };
  const payload = chosen ? inv.payload : { ...inv.payload, reopen_profile_ids: [], reopen_profile_modes: {} };
  try {
    await deps.write(payload);
  } catch (error) {
    fail(deps.errorText(error));
    return;
  }
  let report: UpdateRestartReport;
  try {
    report = await deps.prepare();
  } catch (error) {
    await deps.remove().catch((cleanup: unknown) => console.error("Could not remove the update restore file after restart preparation failed:", cleanup));
    fail(deps.errorText(error));
    return;
  }
  const stopped = new Set(report.stopped_profiles.filter((s) => s.error === null || s.error === undefined).map((s) => s.profile_id));
  const failed = report.stopped_profiles.filter((s) => s.error !== null && s.error !== undefined);
  const nameOf = (id: string) => inv.profiles.find((p) => p.id === id)?.name ?? id;
  if (failed.length) {
    // The record stays with the back end; a later attempt writes it anew.
    const message = updateStopFailedText(failed.map((f) => nameOf(f.profile_id)), t);
    fail(await reopen(deps, { ...inv, payload }, chosen, stopped, message));
    return;
  }
  try {
    await deps.install();
  } catch (error) {
    let text = deps.errorText(error);
    try {
      await deps.remove();
    } catch (cleanup) {
      text = t("update.install_cleanup_failed", { error: text, cleanup: deps.errorText(cleanup) });
    }
    deps.setInstallError(text);
    const message = await reopen(deps, { ...inv, payload }, chosen, stopped, text);
    set({ isBusy: false, isOpen: false, error: null });
    deps.toastError(t("update.install_failed"), message);
  }
}

// The header button: installs at once when nothing would be lost, else asks.
export async function startRestart(deps: RestartDeps, ready: { status: string; version: string | null }): Promise<void> {
  const s = restartStore.getState();
  if (s.isBusy || s.isOpen || ready.status !== "ready" || !ready.version) return;
  set({ isBusy: true, error: null, notice: null });
  let inv: Inventory;
  try {
    inv = await buildInventory(deps.sources, ready.version, true);
  } catch (error) {
    set({ isBusy: false });
    deps.toastError(deps.t("update.prepare_failed"), deps.errorText(error));
    return;
  }
  set({ isBusy: false });
  if (!inv.hasUnsavedWork) {
    await installWith(deps, inv, true);
    return;
  }
  set({ isOpen: true, snapshot: inv, reopenProfiles: true });
}

export async function confirmRestart(deps: RestartDeps, version: string): Promise<void> {
  const s = restartStore.getState();
  if (s.isBusy || !s.snapshot) return;
  const chosen = s.reopenProfiles;
  let inv: Inventory;
  try {
    inv = await buildInventory(deps.sources, version, chosen);
  } catch (error) {
    set({ error: deps.errorText(error) });
    return;
  }
  if (inv.comparison !== s.snapshot.comparison) {
    set({ snapshot: inv, notice: deps.t("update.work_changed") });
    return;
  }
  if (inv.blockingEditors.length) {
    set({ snapshot: inv });
    return;
  }
  await installWith(deps, inv, chosen);
}

export function closeRestartDialog(): void {
  if (restartStore.getState().isBusy) return;
  set({ isOpen: false, error: null, notice: null });
}

// The sentences of the dialog, one per item that is not empty.
export function inventoryLines(inv: Inventory, t: RestartDeps["t"]): { key: string; text: string }[] {
  const out: { key: string; text: string }[] = [];
  const add = (key: string, when: boolean, values?: Record<string, string>) => when && out.push({ key, text: t(key, values) });
  add("update.line_profiles", inv.profiles.length > 0, { profiles: inv.profiles.map((p) => p.name).join(", ") });
  add("update.line_runs", inv.activeRuns.length > 0, { runs: inv.activeRuns.map((r) => `${r.workflow} (${r.profile})`).join(", ") });
  add("update.line_agent", inv.agentRunning);
  add("update.line_recorders", inv.recorderNames.length > 0, { profiles: inv.recorderNames.join(", ") });
  add("update.line_macros", inv.macroNames.length > 0, { profiles: inv.macroNames.join(", ") });
  add("update.line_synchronizer", inv.synchronizerActive);
  add("update.line_studio_draft", inv.hasStudioDraft);
  add("update.line_agent_composer", inv.hasAgentComposer);
  add("update.line_agent_draft", inv.hasAgentDraft);
  return out;
}

// The record as the back end returned it, when this front end can read it.
export function acceptedRecord(v: unknown): UpdateRestorePayload | null {
  if (typeof v !== "object" || v === null) return null;
  const r = v as Record<string, unknown>;
  const text = (x: unknown) => typeof x === "string";
  const textOrNull = (x: unknown) => x === null || typeof x === "string";
  const modes = r.reopen_profile_modes;
  const ok =
    r.schema_version === 1 &&
    typeof r.created_at_ms === "number" &&
    text(r.target_version) &&
    text(r.sub_view_json) &&
    text(r.agent_composer_text) &&
    text(r.agent_workflow_name) &&
    isScreen(r.active_nav) &&
    Array.isArray(r.reopen_profile_ids) &&
    r.reopen_profile_ids.every(text) &&
    textOrNull(r.studio_workflow_id) &&
    textOrNull(r.studio_draft_json) &&
    textOrNull(r.agent_workflow_json) &&
    typeof modes === "object" &&
    modes !== null &&
    !Array.isArray(modes) &&
    Object.values(modes).every((m) => m === "chrome" || m === "light");
  return ok ? (v as UpdateRestorePayload) : null;
}

export interface Layout {
  sidebarCollapsed?: boolean;
  profileDrawerOpen?: boolean;
  profileDrawerMode?: "create" | "edit" | "clone";
  profileDrawerProfileId?: string;
  profileInspectorOpen?: boolean;
  profileInspectorId?: string;
  profileRightPanelOpen?: boolean;
  inspectedProfileId?: string;
  proxyRightPanelOpen?: boolean;
  inspectedProxyProfileId?: string;
  runRightPanelOpen?: boolean;
  inspectedRunId?: string;
  studioCanvasViewMode?: "canvas" | "split" | "outline";
  studioLeftPanelTab?: "library" | "outline" | "issues" | "analysis";
}

// Each field of the layout only when it has the right type; unreadable JSON gives none.
export function readLayout(json: string): Layout {
  let raw: unknown;
  try {
    raw = JSON.parse(json);
  } catch {
    return {};
  }
  if (typeof raw !== "object" || raw === null) return {};
  const r = raw as Record<string, unknown>;
  const out: Record<string, unknown> = {};
  const bools = ["sidebarCollapsed", "profileDrawerOpen", "profileInspectorOpen", "profileRightPanelOpen", "proxyRightPanelOpen", "runRightPanelOpen"];
  const texts = ["profileDrawerProfileId", "profileInspectorId", "inspectedProfileId", "inspectedProxyProfileId", "inspectedRunId"];
  for (const k of bools) if (typeof r[k] === "boolean") out[k] = r[k];
  for (const k of texts) if (typeof r[k] === "string") out[k] = r[k];
  const oneOf = (k: string, allowed: readonly string[]) => {
    if (typeof r[k] === "string" && allowed.includes(r[k] as string)) out[k] = r[k];
  };
  oneOf("profileDrawerMode", ["create", "edit", "clone"]);
  oneOf("studioCanvasViewMode", ["canvas", "split", "outline"]);
  oneOf("studioLeftPanelTab", ["library", "outline", "issues", "analysis"]);
  return out as Layout;
}

export interface RestoreDeps {
  take: () => Promise<unknown>;
  runningVersion: () => Promise<string | null>;
  setNav: (nav: (typeof SCREENS)[number]) => void;
  applyLayout: (layout: Layout) => void;
  // Absent where the screen is not part of this build; true when the draft was put back.
  restoreStudio?: (draftJson: string, workflowId: string | null) => Promise<boolean>;
  restoreAgent?: (workflowJson: string | null, name: string, composer: string) => boolean;
  startProfile: (id: string, mode: "chrome" | "light") => Promise<boolean>;
  profileExists: (id: string) => Promise<boolean>;
  openInspector: (id: string) => void;
  openDrawer: (mode: "create" | "edit" | "clone", id: string | null) => void;
  toast: (title: string, message: string) => void;
  t: RestartDeps["t"];
}

export async function restoreAfterUpdate(deps: RestoreDeps): Promise<void> {
  let raw: unknown;
  try {
    raw = await deps.take();
  } catch (error) {
    console.error("Could not restore update state:", error);
    return;
  }
  if (raw === null || raw === undefined) return;
  const record = acceptedRecord(raw);
  if (!record) {
    console.warn("Ignoring update restore state with an unsupported frontend shape");
    return;
  }
  const { t } = deps;
  deps.setNav(record.active_nav as (typeof SCREENS)[number]);
  const layout = readLayout(record.sub_view_json);
  deps.applyLayout(layout);
  const restored: string[] = [];
  if (record.studio_draft_json !== null && deps.restoreStudio) {
    try {
      if (await deps.restoreStudio(record.studio_draft_json, record.studio_workflow_id)) restored.push(t("update.restored_studio"));
    } catch (error) {
      console.error("Could not restore the Workflow Studio draft:", error);
    }
  }
  if ((record.agent_workflow_json !== null || record.agent_composer_text.trim()) && deps.restoreAgent) {
    try {
      if (deps.restoreAgent(record.agent_workflow_json, record.agent_workflow_name, record.agent_composer_text)) {
        restored.push(restoredAgentText(record.agent_composer_text.trim().length > 0, record.agent_workflow_json !== null, t));
      }
    } catch (error) {
      console.error("Could not restore the agent draft:", error);
    }
  }
  let started = 0;
  for (const id of record.reopen_profile_ids) {
    if (await deps.startProfile(id, modeOf(record.reopen_profile_modes[id]))) started++;
  }
  if (started) restored.push(t("update.restored_profiles", { count: started }));
  if (layout.profileInspectorOpen && layout.profileInspectorId && (await deps.profileExists(layout.profileInspectorId))) deps.openInspector(layout.profileInspectorId);
  if (layout.profileDrawerOpen) {
    const id = layout.profileDrawerProfileId;
    const mode = layout.profileDrawerMode;
    if ((mode === "edit" || mode === "clone") && id && (await deps.profileExists(id))) deps.openDrawer(mode, id);
    else deps.openDrawer("create", null);
  }
  const running = await deps.runningVersion().catch(() => null);
  const notice = restoredNotice(running, record.target_version, restored, t);
  deps.toast(notice.title, notice.message);
}
