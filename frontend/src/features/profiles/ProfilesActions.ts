// The hub's actions on one profile and on a selection: each asks the action checks first, says
// what happened in a notification, and reports long work per profile in the batch progress.

import { createStore } from "zustand/vanilla";
import { useStore } from "zustand";

import { commands, type ProxyConfigDto, type WorkflowDefinition } from "../../bindings";
import type { ProfileRow, RowStatus } from "../../shared/profiles";
import { proxyCheckOf, proxyKey, type ProxyCheck } from "../../shared/behaviors";
import { checkAction } from "../../shared/actionChecks";
import { openProfileEditor } from "./editor/openEditor";
import { requestRunParameters } from "../../shared/runParameters";
import { batchCloneSummary, batchLaunchSummary, batchLaunchTitle, batchStopSummary, launchFailedTitle, refusalText, runFailureText, stopSkippedText, workflowAssignedText } from "../../shared/messages";
import { t } from "../../i18n";
import { errorText } from "../../ipc/errors";
import { AlreadyActiveError, hiddenSelection, profilesStore, updateBase, type LaunchMode } from "../../shared/profiles";
import { runsStore } from "../../shared/runs";
import { toastText, uiStore, type ToastText, type ToastType } from "../../shared/ui";
import { workflowsStore } from "../../shared/workflows";
import { exportFileName, nameList } from "./ProfilesView";

export function toast(type: ToastType, title: ToastText, message?: ToastText): void {
  uiStore.getState().pushToast(message !== undefined ? { type, title, message } : { type, title });
}

// The check's warning when it refuses; true when the action may go on.
export function allowed(action: string, target: { profile_id?: string | null; profile_ids?: string[] | null; sequence_id?: string | null }, profile?: ProfileRow, macro = false): boolean {
  const r = checkAction(action, target, profile);
  if (!r.allowed) toast("warning", { key: "profiles.warning" }, refusalText(r, macro));
  return r.allowed;
}

const profiles = () => profilesStore.getState();
const nameOf = (id: string) => profiles().profiles.find((p) => p.id === id)?.name ?? id;
const message = (e: unknown) => (e instanceof Error ? e.message : errorText(e));

// Where the hub opens the profile drawer, the import dialog and the inspector.
export const openers = {
  editor: (mode: "create" | "edit" | "clone", profile?: ProfileRow) => {
    if (mode === "clone" && profile) uiStore.getState().openDrawer("clone", profile, profiles().profiles.map((p) => p.name));
    else void openProfileEditor(mode === "edit" && profile ? profile.id : null);
  },
  importDialog: () => uiStore.getState().setBatchImport(true),
  inspector: (profile: ProfileRow) => uiStore.getState().openInspector(profile),
};

// The check reads the row as the store holds it now, not as it was drawn.
export async function startOne(profile: ProfileRow, mode: LaunchMode): Promise<void> {
  if (!allowed("StartProfile", { profile_id: profile.id })) return;
  try {
    await profiles().startProfile(profile.id, mode);
  } catch (e) {
    if (e instanceof AlreadyActiveError) toast("info", e.message);
    else toast("error", launchFailedTitle(mode), message(e));
  }
}

function activeRunOf(profileId: string) {
  return Object.values(runsStore.getState().runs).find((r) => r.profileId === profileId && (r.status === "starting" || r.status === "running"));
}

// A workflow running on the profile is cancelled before its browser stops; failures are logged.
async function cancelRunBeforeStop(profileId: string): Promise<void> {
  const run = activeRunOf(profileId);
  if (!run) return;
  try {
    const r = await commands.cancelRun(run.runId);
    if (r.status === "error") console.error("Failed to cancel the run before stopping:", errorText(r.error));
  } catch (e) {
    console.error("Failed to cancel the run before stopping:", e);
  }
  runsStore.getState().upsertRun({ ...run, status: "cancelled" });
}

export async function stopOne(profile: ProfileRow): Promise<void> {
  await cancelRunBeforeStop(profile.id);
  try {
    await profiles().stopProfile(profile.id);
  } catch (e) {
    toast("error", { key: "profiles.stop_failed" }, message(e));
  }
}

// Tests a profile's proxy and keeps the result for the proxy badges; null when the test call
// failed (said in a notification). A test that is not available here is kept as such: the
// proxy stays untested, with the reason.
export async function testProfileProxy(proxy: ProxyConfigDto): Promise<ProxyCheck | null> {
  let check: ProxyCheck;
  try {
    const r = await commands.testProxy(proxy);
    check = proxyCheckOf(r);
    if (r.status === "error" && check.state === "dead") throw new Error(check.error);
  } catch (e) {
    toast("error", { key: "profiles.proxy_test_failed" }, message(e));
    return null;
  }
  profiles().recordProxyCheck(proxyKey(proxy), check);
  return check;
}

export async function focusOne(profile: ProfileRow): Promise<void> {
  try {
    const r = await commands.focusProfileWindow(profile.id);
    if (r.status === "error") toast("error", { key: "profiles.focus_failed" }, errorText(r.error));
  } catch (e) {
    toast("error", { key: "profiles.focus_failed" }, message(e));
  }
}

export async function runAssignedWorkflow(profile: ProfileRow): Promise<void> {
  if (!allowed("StartWorkflow", { profile_id: profile.id }, profile)) return;
  const workflowId = profile.assigned_workflow_id;
  if (!workflowId) return;
  let workflow: WorkflowDefinition | null = null;
  let values: Record<string, never> | Awaited<ReturnType<typeof requestRunParameters>> = null;
  try {
    const r = await commands.getWorkflow(workflowId);
    if (r.status === "error") {
      throw new Error(r.error.code === "NotFound" ? t("profiles.workflow_not_found", { id: workflowId }) : errorText(r.error));
    }
    workflow = r.data;
    if (workflow.nodes.length === 0) throw new Error(t("profiles.workflow_no_steps", { name: workflow.name }));
    values = await requestRunParameters(workflow.name || t("run_params.untitled"), workflow.parameters, false);
    if (values === null) return;
    if (profile.status === "IDLE" || profile.status === "ERROR") await profiles().startProfile(profile.id, "chrome");
    const parameters = Object.keys(values).length ? values : null;
    const run = await commands.executeWorkflow(profile.id, workflowId, null, parameters, null);
    if (run.status === "error") throw new Error(errorText(run.error));
    runsStore.getState().upsertRun({
      runId: run.data.run_id,
      profileId: profile.id,
      workflowId,
      workflowName: workflow.name,
      status: "running",
      error: null,
      stepIndex: null,
      totalSteps: workflow.nodes.length,
    });
  } catch (e) {
    toast("error", { key: "profiles.workflow_run_failed" }, runFailureText(message(e), workflow?.parameters ?? null, values, profile.name));
  }
}

export async function stopWorkflow(profile: ProfileRow): Promise<void> {
  const run = activeRunOf(profile.id);
  if (!run) return;
  try {
    const r = await commands.cancelRun(run.runId);
    if (r.status === "error") throw new Error(errorText(r.error));
    runsStore.getState().upsertRun({ ...run, status: "cancelled" });
    toast("warning", { key: "profiles.workflow_stopped" }, t("profiles.workflow_stopped_body", { name: profile.name }));
  } catch (e) {
    toast("error", { key: "profiles.stop_workflow_failed" }, message(e));
  }
}

export async function assignWorkflow(profile: ProfileRow, workflowId: string | null): Promise<void> {
  try {
    await profiles().updateProfile({ ...updateBase(profile), assigned_workflow_id: workflowId });
    toast("success", { key: "profiles.success" }, workflowAssignedText(!!workflowId, profile.name));
  } catch (e) {
    toast("error", { key: "common.error" }, message(e));
  }
}


export async function deleteOne(profile: ProfileRow, confirm: (title: string, body: string) => Promise<boolean>): Promise<void> {
  if (!allowed("DeleteProfile", { profile_id: profile.id }, profile)) return;
  if (!(await confirm(t("profiles.delete_title"), t("profiles.delete_body", { name: profile.name })))) return;
  if (!allowed("DeleteProfile", { profile_id: profile.id })) return;
  try {
    await profiles().deleteProfiles([profile.id]);
    toast("warning", { key: "profiles.deleted_title" }, t("profiles.deleted_body", { name: profile.name }));
  } catch (e) {
    toast("error", { key: "profiles.delete_failed" }, message(e));
  }
}

// Long work on a selection, one line per profile, and its final summary.
export type ItemState = "waiting" | "working" | "done" | "failed" | "skipped";
export interface ProgressItem {
  id: string;
  name: string;
  state: ItemState;
  detail: string | null;
}
interface ProgressState {
  title: string | null;
  items: ProgressItem[];
  finished: boolean;
  summary: string | null;
  // The batch of workflow runs the panel shows, which its stop button cancels.
  batchId: string | null;
  start: (title: string, items: { id: string; name: string }[], batchId?: string) => void;
  update: (id: string, state: ItemState, detail?: string | null) => void;
  finish: (summary: string) => void;
  close: () => void;
}

export const progressStore = createStore<ProgressState>((set) => ({
  title: null,
  items: [],
  finished: false,
  summary: null,
  batchId: null,
  start: (title, items, batchId) =>
    set({ title, finished: false, summary: null, batchId: batchId ?? null, items: items.map((i) => ({ ...i, state: "waiting", detail: null })) }),
  update: (id, state, detail = null) => set((s) => ({ items: s.items.map((i) => (i.id === id ? { ...i, state, detail } : i)) })),
  finish: (summary) => set({ finished: true, summary }),
  close: () => set({ title: null, items: [], finished: false, summary: null, batchId: null }),
}));

export function useProgress<T>(select: (s: ProgressState) => T): T {
  return useStore(progressStore, select);
}

const progress = () => progressStore.getState();

export async function batchStart(ids: string[], mode: LaunchMode, customUrl: string | null): Promise<void> {
  progress().start(toastText(batchLaunchTitle(mode === "light"), t), ids.map((id) => ({ id, name: nameOf(id) })));
  // A profile that runs already is no failure: it is skipped, by name.
  const results = await Promise.all(
    ids.map(async (id): Promise<"done" | "failed" | "skipped"> => {
      progress().update(id, "working");
      try {
        await profiles().startProfile(id, mode, customUrl);
        progress().update(id, "done");
        return "done";
      } catch (e) {
        const skipped = e instanceof AlreadyActiveError;
        progress().update(id, skipped ? "skipped" : "failed", message(e));
        return skipped ? "skipped" : "failed";
      }
    }),
  );
  const success = results.filter((r) => r === "done").length;
  const failed = results.filter((r) => r === "failed").length;
  const skipped = results.filter((r) => r === "skipped").length;
  const light = mode === "light";
  const summary = batchLaunchSummary(light, { success, failed, skipped });
  progress().finish(summary);
  toast(failed ? "warning" : success ? "success" : "info", batchLaunchTitle(light), summary);
}

// The status of a selected profile: its loaded row's, else the back end's (the selection
// outlives the page); null when neither can tell.
async function statusOf(id: string): Promise<RowStatus | null> {
  const row = profiles().profiles.find((p) => p.id === id);
  if (row) return row.status;
  try {
    const r = await commands.getProfile(id);
    return r.status === "ok" ? r.data.status : null;
  } catch {
    return null;
  }
}

// One after the other; a profile that does not run is skipped, a failure does not end the batch.
export async function batchStop(ids: string[]): Promise<void> {
  if (!allowed("StopProfile", { profile_ids: ids })) return;
  progress().start(t("profiles.batch_stop_title"), ids.map((id) => ({ id, name: nameOf(id) })));
  let stopped = 0;
  let failed = 0;
  for (const id of ids) {
    progress().update(id, "working");
    const status = await statusOf(id);
    if (status === "IDLE" || status === "STOPPING") {
      progress().update(id, "skipped", stopSkippedText(status));
      continue;
    }
    await cancelRunBeforeStop(id);
    try {
      await profiles().stopProfile(id);
      stopped++;
      progress().update(id, "done");
    } catch (e) {
      failed++;
      progress().update(id, "failed", message(e));
    }
  }
  const summary = batchStopSummary(stopped, failed);
  progress().finish(summary);
  if (failed) toast("warning", { key: "profiles.batch_stop_title" }, summary);
  else if (stopped) toast("success", { key: "profiles.batch_stop_title" }, summary);
}

export async function batchNavigate(ids: string[], url: string): Promise<void> {
  const address = url.trim();
  if (!address) return;
  if (!allowed("BatchNavigate", { profile_ids: ids })) return;
  try {
    const r = await commands.batchNavigate(ids, address);
    if (r.status === "error") throw new Error(errorText(r.error));
    const { succeeded, failed } = r.data;
    if (failed.length === 0) toast("success", { key: "profiles.navigate_done_title" }, t("profiles.navigate_done", { count: succeeded.length, url: address }));
    else toast("warning", { key: "profiles.navigate_warning_title" }, t("profiles.navigate_partial", { count: succeeded.length, failed: failed.length }));
  } catch (e) {
    toast("error", { key: "profiles.navigate_failed" }, message(e));
  }
}

export async function batchMacro(ids: string[], sequenceId: string): Promise<void> {
  if (!allowed("BatchExecuteMacro", { profile_ids: ids, sequence_id: sequenceId }, undefined, true)) return;
  try {
    const r = await commands.batchExecuteMacro(ids, sequenceId);
    if (r.status === "error") throw new Error(errorText(r.error));
    const { succeeded, failed } = r.data;
    if (failed.length === 0) toast("success", { key: "profiles.macro_done_title" }, t("profiles.macro_done", { count: succeeded.length }));
    else toast("warning", { key: "profiles.macro_warning_title" }, t("profiles.macro_partial", { count: succeeded.length, failed: failed.length }));
  } catch (e) {
    toast("error", { key: "profiles.macro_failed" }, message(e));
  }
}

export async function batchGroup(ids: string[], group: string): Promise<void> {
  try {
    const n = await profiles().batchAssignGroup(ids, group.trim());
    toast("success", { key: "profiles.success" }, t("profiles.group_done", { count: n, group: group.trim() }));
  } catch (e) {
    toast("error", { key: "common.error" }, message(e));
  }
}

export async function batchAssignWorkflow(ids: string[], workflowId: string | null): Promise<void> {
  const rows = profiles().profiles.filter((p) => ids.includes(p.id));
  progress().start(t("profiles.assign_workflow_title"), rows.map((p) => ({ id: p.id, name: p.name })));
  let done = 0;
  for (const p of rows) {
    progress().update(p.id, "working");
    try {
      await profiles().updateProfile({ ...updateBase(p), assigned_workflow_id: workflowId });
      done++;
      progress().update(p.id, "done");
    } catch (e) {
      progress().update(p.id, "failed", message(e));
    }
  }
  progress().finish(t("profiles.assign_workflow_done", { count: done, failed: rows.length - done }));
}

export async function batchTile(ids: string[]): Promise<void> {
  try {
    const r = await commands.tileBrowserWindows(ids);
    if (r.status === "error") throw new Error(errorText(r.error));
    if (r.data === 0) toast("warning", { key: "profiles.warning" }, t("profiles.tile_none"));
    else toast("success", { key: "profiles.success" }, t("profiles.tile_done", { count: r.data }));
  } catch (e) {
    toast("error", { key: "common.error" }, message(e));
  }
}

export async function batchExport(ids: string[]): Promise<void> {
  try {
    const csv = await profiles().exportProfilesCsv(ids);
    const blob = new Blob([csv], { type: "text/csv;charset=utf-8;" });
    const link = document.createElement("a");
    link.href = URL.createObjectURL(blob);
    link.download = exportFileName();
    link.click();
    URL.revokeObjectURL(link.href);
    toast("success", { key: "profiles.success" }, t("profiles.export_done", { count: ids.length }));
  } catch (e) {
    toast("error", { key: "common.error" }, message(e));
  }
}

// The selection's profiles that are not on screen, as a sentence; null when all are shown.
export function hiddenSentence(ids: readonly string[]): string | null {
  const chosen = new Set(ids);
  const hidden = hiddenSelection(profiles()).filter((h) => chosen.has(h.id));
  if (!hidden.length) return null;
  const names = nameList(hidden.map((h) => h.name), (count) => t("profiles.names_more", { count }));
  return t("profiles.selected_hidden", { count: hidden.length, names });
}

// A delete removes what is selected, seen or not: the confirmation names what is out of sight.
export async function batchDelete(ids: string[], confirm: (title: string, body: string) => Promise<boolean>): Promise<void> {
  if (!allowed("DeleteProfile", { profile_ids: ids })) return;
  const hidden = hiddenSentence(ids);
  const body = t("profiles.delete_many_body", { count: ids.length }) + (hidden ? `\n\n${hidden}` : "");
  if (!(await confirm(t("profiles.delete_many_title"), body))) return;
  try {
    const n = await profiles().deleteProfiles(ids);
    toast("success", { key: "profiles.success" }, t("profiles.delete_many_done", { count: n }));
  } catch (e) {
    toast("error", { key: "profiles.delete_failed" }, message(e));
  }
}

export interface CloneOptions {
  copies: number;
  pattern: string;
  targetGroup: string | null;
  randomize: boolean;
  os: string | null;
  cloneCookies: boolean;
  // undefined keeps each source's workflow, null removes it.
  workflowId: string | null | undefined;
}

// One request per source profile, so that each shows its own result.
export async function batchClone(ids: string[], o: CloneOptions): Promise<void> {
  progress().start(t("profiles.clone_title"), ids.map((id) => ({ id, name: nameOf(id) })));
  let cloned = 0;
  let failed = 0;
  for (const id of ids) {
    progress().update(id, "working");
    try {
      const r = await commands.batchCloneProfiles({
        source_profile_ids: [id],
        copies_per_profile: o.copies,
        name_pattern: o.pattern,
        target_group: o.targetGroup,
        randomize_fingerprint: o.randomize,
        clone_cookies: o.cloneCookies,
        assigned_workflow_id: o.workflowId === undefined ? null : (o.workflowId ?? ""),
        start_url: null,
        fingerprint_os: o.randomize ? o.os : null,
      });
      if (r.status === "error") throw new Error(errorText(r.error));
      cloned += r.data.total_cloned;
      failed += r.data.failed;
      const detail = t("profiles.clone_item", { count: r.data.total_cloned }) + (r.data.error_messages.length ? ` — ${r.data.error_messages.join("; ")}` : "");
      progress().update(id, r.data.failed ? "failed" : "done", detail);
    } catch (e) {
      failed += o.copies;
      progress().update(id, "failed", message(e));
    }
  }
  await profiles().fetchProfiles().catch((e: unknown) => console.error("Failed to fetch profiles:", e));
  const summary = batchCloneSummary(cloned, failed);
  progress().finish(summary);
  toast(failed ? "warning" : "success", t("profiles.clone_title"), summary);
}

export const loadWorkflows = () => workflowsStore.getState().load();
