import { describe, expect, it, vi } from "vitest";

import type { DownloadEvent, PendingUpdate, Updater } from "./updater";
import { createUpdateStore } from "./updateStore";

function pending(events: DownloadEvent[], fail?: Error): PendingUpdate & { closed: number } {
  const p = {
    version: "0.6.0",
    currentVersion: "0.5.0",
    date: "2026-12-01",
    body: "notes",
    closed: 0,
    download: async (on: (e: DownloadEvent) => void) => {
      for (const e of events) on(e);
      if (fail) throw fail;
    },
    install: async () => {},
    close: async () => {
      p.closed++;
    },
  };
  return p;
}

describe("update store", () => {
  it("downloads a found update at once, counting its progress, and says when it is ready", async () => {
    const found = pending([
      { event: "Started", data: { contentLength: 1000 } },
      { event: "Progress", data: { chunkLength: 333 } },
      { event: "Progress", data: { chunkLength: 333 } },
      { event: "Finished" },
    ]);
    const seen: (number | null)[] = [];
    const ready = vi.fn();
    const store = createUpdateStore({ check: async () => found }, ready);
    store.subscribe((s) => seen.push(s.downloadProgress.percentage));
    await store.getState().check(true);
    expect(store.getState()).toMatchObject({ status: "ready", version: "0.6.0", currentVersion: "0.5.0", downloadProgress: { downloadedBytes: 666, totalBytes: 1000, percentage: 100 } });
    expect(seen).toContain(33);
    expect(seen).toContain(67);
    expect(ready).toHaveBeenCalledTimes(1);
    // Ready stays until the restart: no second check.
    await store.getState().check(true);
    expect(store.getState().status).toBe("ready");
  });

  it("knows no percentage without a length, and goes idle without an update", async () => {
    const store = createUpdateStore({ check: async () => pending([{ event: "Started", data: {} }, { event: "Progress", data: { chunkLength: 5 } }, { event: "Finished" }]) }, () => {});
    await store.getState().check();
    expect(store.getState().downloadProgress).toEqual({ downloadedBytes: 5, totalBytes: null, percentage: null });
    const none = createUpdateStore({ check: async () => null }, () => {});
    await none.getState().check();
    expect(none.getState().status).toBe("idle");
  });

  it("a failed check or download is an error; a new check closes the earlier update first", async () => {
    const broken = pending([{ event: "Started", data: { contentLength: 10 } }], new Error("connection reset"));
    let call = 0;
    const updater: Updater = {
      check: async () => {
        if (++call === 1) return broken;
        throw new Error("manifest signature invalid");
      },
    };
    const store = createUpdateStore(updater, () => {});
    await store.getState().check(true);
    expect(store.getState()).toMatchObject({ status: "error", errorMessage: "connection reset", isManualCheck: true });
    await store.getState().check(false);
    expect(broken.closed).toBe(1);
    expect(store.getState()).toMatchObject({ status: "error", errorMessage: "manifest signature invalid", isManualCheck: false });
    await store.getState().dismissError();
    expect(store.getState().status).toBe("idle");
  });
});
