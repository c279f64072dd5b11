// The entry script imports this module first: the bridge's socket opens and the first page of
// profiles is asked for while the rest of the scripts are still being evaluated, so that the
// answer is there by the time the first screen is drawn.
import { connectBridge, isUnconnected, servedWithoutSecret } from "./ipc/bridge";
import { firstProfileFetch } from "./shared/profiles";

async function prepareBridge(): Promise<void> {
  if (connectBridge()) return;
  // The running program's own page without its secret has no back end to show, and no mock.
  if (await servedWithoutSecret()) return;
  const { initMockIpc } = await import("./ipc/mock");
  initMockIpc();
}

export const bridgeReady: Promise<void> = prepareBridge();

// Settles with the first page's fetch, failures included (they are logged by the fetch).
export const firstPage: Promise<void> = bridgeReady.then(() => (isUnconnected() ? undefined : firstProfileFetch()), () => undefined);
