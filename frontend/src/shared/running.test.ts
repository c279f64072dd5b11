import { describe, expect, it } from "vitest";

import type { AppErrorDto, ProfileListResponse, ProfileQuery, Result, SystemMetricsPayload } from "../bindings";
import { installTransport } from "../ipc/bridge";
import { createRunningStore, runningStore } from "./running";

const tick = (browsers: number): SystemMetricsPayload => ({
  ram_used_bytes: 1,
  ram_total_bytes: 2,
  ram_p95_bytes: 1,
  cpu_usage_pct: 5,
  active_browsers_count: browsers,
  active_light_workers_count: 0,
  is_admission_throttling: false,
  guarded_browsers_count: 0,
  guarded_profile_ids: [],
  unguarded_profile_ids: [],
});

// A back end whose running profiles the test sets; every list read waits for the test to let it go.
function backEnd() {
  const running = new Map<string, "RUNNING_CHROMIUM" | "RUNNING_LIGHT">();
  const waiting: (() => void)[] = [];
  let reads = 0;
  const list = async (q: ProfileQuery): Promise<Result<ProfileListResponse, AppErrorDto>> => {
    reads++;
    await new Promise<void>((r) => waiting.push(r));
    if (running.has("broken")) return { status: "error", error: { code: "Internal", details: "database is locked" } };
    const total = [...running.values()].filter((s) => s === q.status_filter).length;
    return { status: "ok", data: { items: [], total, page: 1, limit: q.limit, fleet: { total, with_proxy: 0, groups: [] } } };
  };
  const release = async () => {
    while (waiting.length) {
      for (const go of waiting.splice(0)) go();
      await new Promise((r) => setTimeout(r, 0));
    }
  };
  return { running, list, release, reads: () => reads };
}

describe("running profile counts", () => {
  it("follow the back end's list, and one read more covers changes seen while a read was out", async () => {
    const b = backEnd();
    const store = createRunningStore(b.list);
    b.running.set("a", "RUNNING_CHROMIUM");
    const first = store.getState().refresh();
    // Three more status changes while the first read is out: one more read, not three.
    b.running.set("b", "RUNNING_CHROMIUM");
    void store.getState().refresh();
    void store.getState().refresh();
    b.running.set("c", "RUNNING_LIGHT");
    void store.getState().refresh();
    await b.release();
    await first;
    expect(store.getState().counts).toEqual({ chrome: 2, light: 1 });
    // Two statuses per read.
    expect(b.reads()).toBe(4);
  });

  it("read again when a tick counts otherwise, not when it agrees", async () => {
    const b = backEnd();
    const store = createRunningStore(b.list);
    store.getState().tick(tick(0));
    await b.release();
    expect(store.getState().counts).toEqual({ chrome: 0, light: 0 });
    store.getState().tick(tick(0));
    expect(b.reads()).toBe(2);
    b.running.set("a", "RUNNING_CHROMIUM");
    store.getState().tick(tick(1));
    await b.release();
    expect(store.getState().counts).toEqual({ chrome: 1, light: 0 });
  });

  it("are unknown, with the reason, when the list cannot be read", async () => {
    const b = backEnd();
    const store = createRunningStore(b.list);
    b.running.set("broken", "RUNNING_CHROMIUM");
    const done = store.getState().refresh();
    await b.release();
    await done;
    expect(store.getState()).toMatchObject({ counts: null, error: "database is locked" });
  });
});
