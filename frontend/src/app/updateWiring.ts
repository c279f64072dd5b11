// The restart and the restore over this page's stores and the back end's commands.

import { commands, type AppErrorDto, type Result } from "../bindings";
import { t } from "../i18n";
import { invoke } from "../ipc/bridge";
import { refreshProfileList } from "../shared/profileList";
import { errorText } from "../ipc/errors";
import { profilesStore } from "../shared/profiles";
import { runsStore } from "../shared/runs";
import { agentStore, isDraftUnsaved } from "../features/agent/store";
import { isBusy } from "../features/agent/events";
import { uiStore } from "../shared/ui";
import { syncStore } from "../shared/sync";
import { macroActivityStore } from "../shared/macroActivity";
import type { RestartDeps, RestoreDeps, WorkSources } from "../features/update/restart";
import { updateStore } from "../features/update/updateStore";

async function must<T>(r: Promise<Result<T, AppErrorDto>>): Promise<T> {
  const done = await r;
  if (done.status === "error") throw new Error(errorText(done.error));
  return done.data;
}

const nameOf = (id: string) => profilesStore.getState().profiles.find((p) => p.id === id)?.name || id;

export const pageSources: WorkSources = {
  restartProfiles: () => must(commands.getUpdateRestartInventory()),
  activeRuns: () =>
    Object.values(runsStore.getState().runs)
      .filter((r) => r.status === "starting" || r.status === "running")
      .map((r) => ({ id: r.runId, profile: nameOf(r.profileId), workflow: r.workflowId })),
  agent: () => {
    const a = agentStore.getState();
    return { running: isBusy(a.agentState), composerText: a.composerText, workflow: isDraftUnsaved(a) ? a.workflow : null, workflowName: a.workflowName };
  },
  // The studio's draft is not carried over a restart in this build.
  studio: () => null,
  recorderNames: () => Object.keys(macroActivityStore.getState().activeRecorders).map(nameOf),
  macroNames: () => Object.keys(macroActivityStore.getState().activePlaybacks).map(nameOf),
  synchronizerActive: () => syncStore.getState().isActive,
  activeNav: () => uiStore.getState().activeNav,
  layout: () => {
    const s = uiStore.getState();
    const d = s.drawer;
    return {
      sidebarCollapsed: s.sidebarCollapsed,
      profileDrawerOpen: d.open,
      profileDrawerMode: d.mode,
      profileDrawerProfileId: d.editing?.id ?? d.cloning?.id ?? null,
      profileInspectorOpen: s.inspector.open,
      profileInspectorId: s.inspector.profile?.id ?? null,
      profileRightPanelOpen: s.panels.profile.open,
      inspectedProfileId: s.panels.profile.id,
      proxyRightPanelOpen: s.panels.proxy.open,
      inspectedProxyProfileId: s.panels.proxy.id,
      runRightPanelOpen: s.panels.run.open,
      inspectedRunId: s.panels.run.id,
      studioCanvasViewMode: "canvas",
      studioLeftPanelTab: "library",
    };
  },
  now: () => Date.now(),
};

async function startProfile(id: string, mode: "chrome" | "light"): Promise<boolean> {
  try {
    const r = await commands.startProfile(id, mode, null);
    if (r.status === "error") console.warn(`Could not reopen profile ${id}:`, errorText(r.error));
    return r.status === "ok";
  } catch (error) {
    console.warn(`Could not reopen profile ${id}:`, error);
    return false;
  }
}

export const restartDeps: RestartDeps = {
  sources: pageSources,
  write: async (payload) => void (await must(commands.writeUpdateRestoreState(payload))),
  prepare: () => must(commands.prepareUpdateRestart()),
  remove: async () => void (await must(commands.deleteUpdateRestoreState())),
  startProfile,
  refreshProfiles: () => void refreshProfileList(),
  install: async () => {
    const pending = updateStore.getState().pending;
    if (!pending) throw new Error(t("update.no_download"));
    await pending.install();
  },
  setInstallError: (text) => updateStore.setState({ installErrorMessage: text }),
  toastError: (title, message) => uiStore.getState().pushToast({ type: "error", title, message, duration: 10_000 }),
  t,
  errorText: (e) => errorText(e),
};

async function profileById(id: string) {
  const loaded = profilesStore.getState().profiles.find((p) => p.id === id);
  if (loaded) return loaded;
  const r = await commands.getProfile(id);
  return r.status === "ok" ? r.data : null;
}

export const restoreDeps: RestoreDeps = {
  take: () => must(commands.takeUpdateRestoreState()),
  runningVersion: async () => {
    const v = await invoke("plugin:app|version").catch(() => null);
    return typeof v === "string" ? v : null;
  },
  setNav: (nav) => uiStore.getState().setActiveNav(nav),
  applyLayout: (layout) => {
    const ui = uiStore.getState();
    if (layout.sidebarCollapsed !== undefined && layout.sidebarCollapsed !== ui.sidebarCollapsed) ui.toggleSidebar();
    if (layout.profileRightPanelOpen && layout.inspectedProfileId) ui.setPanel("profile", layout.inspectedProfileId);
    if (layout.proxyRightPanelOpen && layout.inspectedProxyProfileId) ui.setPanel("proxy", layout.inspectedProxyProfileId);
    if (layout.runRightPanelOpen && layout.inspectedRunId) ui.setPanel("run", layout.inspectedRunId);
  },
  startProfile,
  profileExists: async (id) => (await profileById(id).catch(() => null)) !== null,
  openInspector: (id) => {
    void profileById(id).then((p) => p && uiStore.getState().openInspector(p));
  },
  openDrawer: (mode, id) => {
    if (!id) {
      uiStore.getState().openDrawer("create");
      return;
    }
    void profileById(id).then((p) => {
      const ui = uiStore.getState();
      if (p) ui.openDrawer(mode, p, profilesStore.getState().profiles.map((x) => x.name));
      else ui.openDrawer("create");
    });
  },
  toast: (title, message) => uiStore.getState().pushToast({ type: "success", title, message, duration: 8000 }),
  restoreAgent: (workflowJson, name, composer) => agentStore.getState().restoreUpdateDraft(workflowJson, name, composer),
  t,
};
