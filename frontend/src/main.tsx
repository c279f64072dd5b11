import { bridgeReady, firstPage } from "./boot";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";

import { App } from "./app/App";
import { CrashBoundary } from "./app/CrashScreen";
import { NotConnected } from "./app/NotConnected";
import { commands } from "./bindings";
import { captureUncaught, startConsoleCapture } from "./features/logs/capture";
import { i18n } from "./i18n";
import { isUnconnected } from "./ipc/bridge";
import { appearanceStore, applyAppearance, applyAppearanceChange, followSystemTheme } from "./shared/appearance";
import { PALETTE_CSS } from "./theme/palette";
// The fonts travel in the bundle: the page may load fonts from its own origin only.
import "@fontsource-variable/inter";
import "@fontsource-variable/jetbrains-mono";
import "./styles/languages.css";
import "./styles/main.css";

function platformName(): string {
  const p = navigator.platform.toLowerCase();
  return p.includes("win") ? "windows" : p.includes("mac") ? "macos" : "linux";
}

// How long the first render waits for the first page of profiles. On loopback it comes within
// milliseconds of the socket opening; drawn with the first screen, the rows cost no second
// render and layout, and their answer no longer waits behind the first render.
const FIRST_PAGE_WAIT_MS = 150;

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

  const rows = Promise.race([firstPage, new Promise<void>((resolve) => setTimeout(resolve, FIRST_PAGE_WAIT_MS))]);
  const prepared = await Promise.allSettled([bridgeReady, i18n.init(), rows]);
  for (const p of prepared) {
    if (p.status === "rejected") console.error("Startup preparation failed; rendering anyway:", p.reason);
  }

  const root = document.getElementById("root");
  if (!root) return;
  if (isUnconnected()) {
    createRoot(root).render(
      <StrictMode>
        <NotConnected />
      </StrictMode>,
    );
    return;
  }

  startConsoleCapture({ console, send: (lines) => commands.logClientConsole(lines) });
  captureUncaught(window, console);
  applyStoredZoom();

  createRoot(root).render(
    <StrictMode>
      <CrashBoundary>
        <App />
      </CrashBoundary>
    </StrictMode>,
  );
}

void start();
