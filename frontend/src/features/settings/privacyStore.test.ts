import { describe, expect, it } from "vitest";

import type { TelemetryConsent, TelemetryQueueDto } from "../../bindings";
import { createPrivacyStore, type PrivacyApi } from "./privacyStore";

const consent = (crash: boolean, usage: boolean): TelemetryConsent => ({ decided: true, crash_reports: crash, usage_analytics: usage, install_id: crash || usage ? "id-1" : "" });
const queue = (total: number): TelemetryQueueDto => ({ endpoint_configured: false, total, events: [] });

function deferred<T>() {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

describe("privacy store", () => {
  it("drops an older save's answer that arrives after a newer one, but still tells its success", async () => {
    const slow = deferred<{ status: "ok"; data: TelemetryConsent }>();
    let calls = 0;
    const api: PrivacyApi = {
      getConsent: async () => ({ status: "ok", data: consent(false, false) }),
      setConsent: (c, u) => (++calls === 1 ? slow.promise : Promise.resolve({ status: "ok", data: consent(c, u) })),
      getQueue: async () => ({ status: "ok", data: queue(3) }),
      deleteData: async () => ({ status: "ok", data: consent(false, false) }),
    };
    const store = createPrivacyStore(api);
    const first = store.getState().setConsent(true, false);
    await store.getState().setConsent(true, true);
    expect(store.getState().consent).toEqual(consent(true, true));
    slow.resolve({ status: "ok", data: consent(true, false) });
    expect(await first).toBe(true);
    expect(store.getState().consent).toEqual(consent(true, true));
    expect(store.getState().isSaving).toBe(false);
    expect(store.getState().queue?.total).toBe(3);
  });

  it("shows a failure's details and keeps the consent it had", async () => {
    const api: PrivacyApi = {
      getConsent: async () => ({ status: "ok", data: consent(true, true) }),
      setConsent: async () => ({ status: "error", error: { code: "Internal", details: "disk is read-only" } as never }),
      getQueue: async () => ({ status: "ok", data: queue(0) }),
      deleteData: async () => ({ status: "ok", data: consent(false, false) }),
    };
    const store = createPrivacyStore(api);
    await store.getState().load();
    expect(await store.getState().setConsent(false, false)).toBe(false);
    expect(store.getState()).toMatchObject({ consent: consent(true, true), error: "disk is read-only", isSaving: false });
    expect(await store.getState().deleteData()).toBe(true);
    expect(store.getState()).toMatchObject({ consent: consent(false, false), error: null });
  });
});
