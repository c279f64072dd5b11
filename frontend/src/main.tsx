import { StrictMode } from "react";
import { createRoot } from "react-dom/client";

import { App } from "./app/App";
import { CrashBoundary } from "./app/CrashScreen";
import { commands } from "./bindings";
import { captureUncaught, startConsoleCapture } from "./console/capture";
import { i18n } from "./i18n";
import { bridgeOpened, connectBridge } from "./ipc/bridge";
import { appearanceStore, applyAppearance, applyAppearanceChange, followSystemTheme } from "./stores/appearance";
import { firstProfileFetch } from "./stores/profiles";
import { PALETTE_CSS } from "./theme/palette";
import "./styles/main.css";

function platformName(): string {
  const p = navigator.platform.toLowerCase();
  return p.includes("win") ? "windows" : p.includes("mac") ? "macos" : "linux";
}

// How long the first render waits for the headless bridge's socket to open: on loopback it opens
// within milliseconds, but only while the page's thread is free to take the event.
const OPEN_WAIT_MS = 150;

async function prepareBridge(): Promise<void> {
  if (connectBridge()) return;
  const { initMockIpc } = await import("./ipc/mock");
  initMockIpc();
}

function applyStoredZoom(): void {
  const { scale } = appearanceStore.getState();
  if (scale === 1) return;
  void appearanceStore.getState().setScale(scale, async (factor) => (await commands.setUiZoom(factor)).status === "ok").then((ok) => {
    if (!ok) appearanceStore.setState({ scale: 1 });
  });
}

async function start(): Promise<void> {
  document.documentElement.setAttribute("data-platform", platformName());
  const style = document.createElement("style");
  style.textContent = PALETTE_CSS;
  document.head.prepend(style);
  applyAppearance(document, appearanceStore.getState());
  appearanceStore.subscribe((s, previous) => applyAppearanceChange(document, s, previous));
  followSystemTheme();

  // The first page of profiles is asked for as soon as the bridge is there, while the rest of
  // the start goes on: it is what the first screen shows.
  const bridge = prepareBridge().then(() => {
    void firstProfileFetch();
    return bridgeOpened(OPEN_WAIT_MS);
  });
  const prepared = await Promise.allSettled([bridge, i18n.init()]);
  for (const p of prepared) {
    if (p.status === "rejected") console.error("Startup preparation failed; rendering anyway:", p.reason);
  }

  startConsoleCapture({ console, send: (lines) => commands.logClientConsole(lines) });
  captureUncaught(window, console);
  applyStoredZoom();

  const root = document.getElementById("root");
  if (!root) return;
  createRoot(root).render(
    <StrictMode>
      <CrashBoundary>
        <App />
      </CrashBoundary>
    </StrictMode>,
  );
}

void start();
