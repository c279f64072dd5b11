import { describe, expect, it } from "vitest";

import type { commands as Commands } from "../bindings";
import { createHubStore } from "./aiHub";

type C = typeof Commands;
const ok = <T,>(data: T) => ({ status: "ok" as const, data });

// Commands whose answers the test releases in any order.
function deferred() {
  const waiting: ((v: unknown) => void)[] = [];
  const call = <T,>() => new Promise<T>((r) => waiting.push(r as (v: unknown) => void));
  return { waiting, call };
}

describe("the hub store", () => {
  it("applies only the latest answer of a fetch, whatever order the answers come in", async () => {
    const d = deferred();
    const store = createHubStore({ listAiProviders: () => d.call() } as unknown as C);
    const first = store.getState().fetchProviders();
    const second = store.getState().fetchProviders();
    d.waiting[1]!(ok([{ id: "new" }]));
    await second;
    d.waiting[0]!(ok([{ id: "old" }]));
    await first;
    expect(store.getState().providers.map((p) => p.id)).toEqual(["new"]);
  });

  it("files a successful unsaved test under the provider once saved, and turns a failed call into a failed result", async () => {
    let fail = false;
    const store = createHubStore(
      {
        testAiProviderConnection: async () => (fail ? { status: "error", error: { code: "Internal", details: "boom" } } : ok({ is_success: true, latency_ms: 5, status_code: 200, message: "ok", kind: "verified" })),
        saveAiProvider: async () => ok({ id: "p9" }),
        listAiProviders: async () => ok([]),
      } as unknown as C,
      () => 1000,
    );
    const input = { id: null, name: "n", provider_type: "openai", api_endpoint: "", api_key: "k", default_model: "m", is_enabled: true, is_default: false };
    await store.getState().testProviderConnection(input);
    expect(store.getState().tests.draft?.result.is_success).toBe(true);
    await store.getState().saveProvider(input);
    expect(store.getState().tests.p9).toEqual({ result: { is_success: true, latency_ms: 5, status_code: 200, message: "ok", kind: "verified" }, at: 1000 });
    fail = true;
    const r = await store.getState().testProviderConnection({ ...input, id: "p9" });
    expect(r).toEqual({ is_success: false, latency_ms: 0, status_code: null, message: "boom", kind: "other" });
  });

  it("drops the hosted models on sign-out, an answer still on its way included", async () => {
    const d = deferred();
    const store = createHubStore({ getBrindlecrestCloudModels: () => d.call() } as unknown as C);
    const asked = store.getState().fetchCloudModels();
    store.getState().signedOut();
    d.waiting[0]!(ok(["m1"]));
    await asked;
    expect(store.getState().cloudModels).toBeNull();
  });

  it("gives a failed ping with the fallback text", async () => {
    const store = createHubStore({ testMcpPing: async () => { throw new Error(""); } } as unknown as C);
    expect(await store.getState().testMcpPing()).toEqual({ success: false, latency_ms: 0, message: "MCP ping request failed" });
  });
});
