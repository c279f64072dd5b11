import { Suspense, useEffect, type ComponentType } from "react";

import { commands } from "../bindings";
import { i18n, useT } from "../i18n";
import { needsMock, listen, onReconnected } from "../ipc/bridge";
import { connectionStore } from "../ipc/connection";
import { useStore } from "zustand";
import { startGlobalListening } from "./effects";
import { agentStore, setAgentMockMode } from "../features/agent/store";
import { errorText } from "../ipc/errors";
import { Profiles } from "../features/profiles/Profiles";
import { firstProfileFetch, profilesStore } from "../shared/profiles";
import { uiStore, useUi, type ScreenId } from "../shared/ui";
import { runStartupBehaviors, STARTUP_DELAY_MS } from "../shared/behaviors";
import { CommandCenter } from "./CommandCenter";
import { FormsOverlays, restoreOnce } from "./Overlays";
import { CrashBoundary } from "./CrashScreen";
import { Header } from "./Header";
import { installShortcuts } from "./keyboard";
import { onDemand, OnFirstOpen, preloadOnDemand } from "../ui/onDemand";
import { useRunParametersRequest } from "../shared/runParameters";
import { LAZY_SCREENS } from "./screens";
import { Sidebar } from "./Sidebar";
import { TelemetryDialog } from "./TelemetryDialog";
import { Toasts } from "./Toasts";

const ENTRY_SCREENS: Partial<Record<ScreenId, ComponentType>> = { profiles: Profiles };

const InspectorDrawer = onDemand(() => import("../features/inspector/InspectorDrawer").then((m) => m.InspectorDrawer));

// Mounted while open: its state lives as long as the drawer is shown for one profile.
function InspectorOnDemand() {
  const open = useUi((s) => s.inspector.open);
  const profileId = useUi((s) => s.inspector.profile?.id ?? "");
  // Another profile starts a drawer of its own.
  return open ? (
    <Suspense fallback={null}>
      <InspectorDrawer key={profileId} />
    </Suspense>
  ) : null;
}

const RunParametersDialog = onDemand(() => import("./RunParametersDialog").then((m) => m.RunParametersDialog));

function RunParametersOnDemand() {
  const request = useRunParametersRequest();
  return (
    <OnFirstOpen open={request !== null}>
      <RunParametersDialog />
    </OnFirstOpen>
  );
}

function Screen({ id }: { id: ScreenId }) {
  const Component = ENTRY_SCREENS[id] ?? LAZY_SCREENS[id];
  if (!Component) return null;
  return (
    <CrashBoundary key={id}>
      <Suspense fallback={null}>
        <Component />
      </Suspense>
    </CrashBoundary>
  );
}

// What the page shows may be out of date while the back end does not answer: it says so until
// the connection is made again.
function ConnectionBanner() {
  const t = useT();
  const state = useStore(connectionStore, (s) => s.state);
  const attempts = useStore(connectionStore, (s) => s.attempts);
  if (state !== "lost") return null;
  return (
    <div className="connection-banner" role="alert" data-testid="connection-lost">
      <b>{t("app.connection_lost")}</b> {attempts >= 5 && t("app.connection_retry", { count: attempts })}
    </div>
  );
}

// The first stop of Tab: past the side bar and the header, straight to the screen. The page's
// address carries the bridge's secret in its fragment, so the link moves the focus itself.
function SkipLink() {
  const t = useT();
  return (
    <a
      className="skip-link"
      href="#main"
      onClick={(e) => {
        e.preventDefault();
        document.getElementById("main")?.focus();
      }}
    >
      {t("app.skip_to_content")}
    </a>
  );
}

function MockBanner() {
  const t = useT();
  return (
    <div className="mock-banner" role="note" data-testid="mock-banner">
      {t("app.mock_banner")}
    </div>
  );
}

const TRAY_KEYS = [
  "open",
  "status_idle",
  "status_running",
  "issues_summary",
  "issue_workflow_failed",
  "issue_profile_start_failed",
  "stop_all",
  "quit",
  "quit_running",
] as const;

// The tray speaks the interface's language; its placeholders stay for the back end to fill.
function sendTrayLabels(): void {
  const labels = Object.fromEntries(TRAY_KEYS.map((k) => [k, i18n.t(`tray.${k}`)])) as Record<(typeof TRAY_KEYS)[number], string>;
  commands.setTrayLabels(labels, i18n.store.getState().lang).then(
    (r) => {
      if (r.status === "error") console.warn("Tray labels were rejected:", errorText(r.error));
    },
    (error: unknown) => console.warn("Failed to send tray labels:", error),
  );
}

export function App() {
  const active = useUi((s) => s.activeNav);
  const mock = needsMock();

  useEffect(() => {
    // What the start-up benchmark measures: navigation to the first screen on the page.
    performance.mark("brindlecrest:first-screen");
    const stopListening = startGlobalListening({
      getSystemMetrics: () => commands.getSystemMetrics(),
      listActiveRuns: () => commands.listActiveRuns(),
      getRunSummary: (runId) => commands.getRunSummary(runId),
      listen: (event, handler) => listen(event, handler),
      onReconnected,
      hasBridge: !needsMock(),
    });
    setAgentMockMode(needsMock);
    void agentStore.getState().resume();
    const ui = () => uiStore.getState();
    const stopKeys = installShortcuts(document, {
      openScreen: (id) => ui().setActiveNav(id),
      newProfile: () => ui().openDrawer("create"),
      toggleCommandCenter: () => ui().setCommandCenter(!ui().commandCenterOpen),
      modalOpen: () => ui().modalOpen(),
      commandCenterOpen: () => ui().commandCenterOpen,
    });
    // The first page was asked for as the bridge connected; the restore waits for it.
    void firstProfileFetch().finally(restoreOnce);
    // Back after a loss: what is shown is read again.
    const stopReconnected = onReconnected(() => {
      void profilesStore.getState().fetchProfiles().catch((e: unknown) => console.error("Failed to fetch profiles:", e));
      uiStore.getState().pushToast({ type: "success", title: { key: "app.reconnected" } });
    });
    sendTrayLabels();
    const unsubscribeLang = i18n.store.subscribe((s, prev) => {
      if (s.lang !== prev.lang) sendTrayLabels();
    });
    // Once per page load; leaving the page aborts it.
    const behaviors = new AbortController();
    const abortBehaviors = () => behaviors.abort();
    window.addEventListener("pagehide", abortBehaviors);
    const behaviorTimer = setTimeout(() => {
      void runStartupBehaviors({
        getSettings: () => commands.cmdGetAppSettings(),
        listProfiles: (q) => commands.listProfiles(q),
        testProxy: (p) => commands.testProxy(p),
        record: (key, check) => profilesStore.getState().recordProxyCheck(key, check),
        toast: (toast) => uiStore.getState().pushToast(toast),
        signal: behaviors.signal,
      });
    }, STARTUP_DELAY_MS);
    const idle = (window as { requestIdleCallback?: (cb: () => void, o: { timeout: number }) => number }).requestIdleCallback;
    if (idle) idle(preloadOnDemand, { timeout: 4000 });
    else setTimeout(preloadOnDemand, 1500);
    return () => {
      stopListening();
      stopReconnected();
      stopKeys();
      unsubscribeLang();
      clearTimeout(behaviorTimer);
      abortBehaviors();
      window.removeEventListener("pagehide", abortBehaviors);
    };
  }, []);

  return (
    <div className="app">
      <SkipLink />
      <Sidebar />
      <div className="main">
        {mock && <MockBanner />}
        <ConnectionBanner />
        <Header />
        <main id="main" tabIndex={-1} className="screen" data-screen={active}>
          <Screen id={active} />
        </main>
        <Toasts />
      </div>
      <CommandCenter />
      <TelemetryDialog />
      <FormsOverlays />
      <RunParametersOnDemand />
      <InspectorOnDemand />
    </div>
  );
}
