import { describe, expect, it, vi } from "vitest";

import type { ClusterNodeDto } from "../../bindings";
import { clusterSummary, createClusterStore, filterNodes, shortFingerprint, sshPort, type ClusterApi } from "./store";

const node = (over: Partial<ClusterNodeDto>): ClusterNodeDto => ({
  id: "n",
  host: "10.0.0.1",
  ssh_port: 22,
  ssh_user: "root",
  alias: "",
  is_enabled: true,
  tunnel_status: "CONNECTED",
  worker_status: "idle",
  cpu_percent: 0,
  ram_usage_bytes: 0,
  total_ram_bytes: 0,
  active_tabs: 0,
  max_tabs: 10,
  ping_ms: 0,
  host_key_fingerprint: "SHA256:abcdefghijklmnopqrstuvw",
  ...over,
});

function api(over: Partial<ClusterApi> = {}): ClusterApi {
  return {
    list: async () => ({ status: "ok", data: [] }),
    add: async (host, ssh_port, ssh_user, _k, alias, fp) => ({ status: "ok", data: node({ id: "new", host, ssh_port, ssh_user, alias: alias ?? "", host_key_fingerprint: fp }) }),
    remove: async () => ({ status: "ok", data: true }),
    probe: async () => ({ status: "ok", data: "SHA256:probed" }),
    confirm: async () => ({ status: "ok", data: true }),
    ...over,
  };
}

describe("cluster store", () => {
  it("ignores the answer of an older list request that arrives after a newer one", async () => {
    let release!: () => void;
    const old = new Promise<void>((r) => (release = r));
    let call = 0;
    const store = createClusterStore(
      api({
        list: async () => {
          if (++call === 1) {
            await old;
            return { status: "ok", data: [node({ id: "stale" })] };
          }
          return { status: "ok", data: [node({ id: "fresh" })] };
        },
      }),
    );
    const first = store.getState().fetchNodes();
    await store.getState().fetchNodes();
    release();
    await first;
    expect(store.getState().nodes.map((n) => n.id)).toEqual(["fresh"]);
    expect(store.getState().isLoading).toBe(false);
  });

  it("empties the list on a failed fetch and names why", async () => {
    const store = createClusterStore(api({ list: async () => ({ status: "error", error: { code: "Internal", details: "tunnel daemon down" } as never }) }));
    store.setState({ nodes: [node({})] });
    await store.getState().fetchNodes();
    expect(store.getState()).toMatchObject({ nodes: [], error: "tunnel daemon down" });
  });

  it("enrols a node: probe, show the fingerprint, pin it, then add under the host when no alias was given", async () => {
    const confirm = vi.fn(async () => ({ status: "ok" as const, data: true }));
    const add = vi.fn(api().add);
    const store = createClusterStore(api({ confirm, add }));
    store.getState().setAddOpen(true);
    await store.getState().beginVerify({ host: " vps.example ", sshPort: sshPort(""), sshUser: "root", keyPath: "/k/id", alias: "" });
    expect(store.getState()).toMatchObject({
      isAddModalOpen: true,
      isHostKeyModalOpen: true,
      pendingNode: { host: "vps.example", ssh_port: 22, ssh_user: "root", key_path: "/k/id", alias: "vps.example", fingerprint: "SHA256:probed" },
    });
    await store.getState().confirmHostKeyAndSave();
    expect(confirm).toHaveBeenCalledWith("vps.example", 22, "SHA256:probed");
    expect(add).toHaveBeenCalledWith("vps.example", 22, "root", "/k/id", "vps.example", "SHA256:probed");
    expect(store.getState()).toMatchObject({ isAddModalOpen: false, isHostKeyModalOpen: false, pendingNode: null });
    expect(store.getState().nodes.map((n) => n.id)).toEqual(["new"]);
  });

  it("keeps the dialogs and sets the error when a step fails; rejecting returns to the first dialog", async () => {
    const store = createClusterStore(
      api({
        probe: async () => ({ status: "error", error: { code: "Internal", details: "connection refused" } as never }),
      }),
    );
    store.getState().setAddOpen(true);
    await expect(store.getState().beginVerify({ host: "h", sshPort: 22, sshUser: "u", keyPath: "k", alias: "" })).rejects.toThrow("connection refused");
    expect(store.getState()).toMatchObject({ isAddModalOpen: true, isHostKeyModalOpen: false, error: "connection refused" });

    const pinFails = createClusterStore(api({ confirm: async () => { throw new Error("mismatch"); } }));
    pinFails.getState().setAddOpen(true);
    await pinFails.getState().beginVerify({ host: "h", sshPort: 2222, sshUser: "u", keyPath: "k", alias: "a" });
    await expect(pinFails.getState().confirmHostKeyAndSave()).rejects.toThrow("mismatch");
    expect(pinFails.getState()).toMatchObject({ isHostKeyModalOpen: true, nodes: [], error: "mismatch" });
    pinFails.getState().rejectHostKey();
    expect(pinFails.getState()).toMatchObject({ isAddModalOpen: true, isHostKeyModalOpen: false });
  });

  it("removes a node by identifier only when the back end did", async () => {
    const store = createClusterStore(api());
    store.setState({ nodes: [node({ id: "a" }), node({ id: "b" })] });
    await store.getState().removeNode("a");
    expect(store.getState().nodes.map((n) => n.id)).toEqual(["b"]);
    const failing = createClusterStore(api({ remove: async () => ({ status: "error", error: "busy" as never }) }));
    failing.setState({ nodes: [node({ id: "a" })] });
    await expect(failing.getState().removeNode("a")).rejects.toThrow("busy");
    expect(failing.getState().nodes).toHaveLength(1);
  });
});

describe("cluster views", () => {
  it("averages the ping of connected nodes only, rounded", () => {
    const s = clusterSummary([
      node({ ping_ms: 40, active_tabs: 2, max_tabs: 5 }),
      node({ ping_ms: 61, active_tabs: 1, max_tabs: 5 }),
      node({ tunnel_status: "FAILED", ping_ms: 900 }),
      node({ tunnel_status: "Reconnecting", ping_ms: 5 }),
    ]);
    expect(s).toMatchObject({ count: 4, online: 2, connected: 2, failed: 1, reconnecting: 1, averagePing: 51, activeTabs: 3, maxTabs: 30 });
    expect(clusterSummary([node({ tunnel_status: "FAILED", ping_ms: 9 })]).averagePing).toBe(0);
  });

  it("searches host, alias, user, port and fingerprint regardless of case, within the status chip", () => {
    const nodes = [
      node({ id: "1", host: "alpha.host", alias: "Berlin" }),
      node({ id: "2", host: "beta", ssh_port: 2202, tunnel_status: "FAILED" }),
      node({ id: "3", host: "gamma", ssh_user: "deploy", host_key_fingerprint: "SHA256:XYZ" }),
    ];
    const ids = (search: string, chip: Parameters<typeof filterNodes>[2] = "all") => filterNodes(nodes, search, chip).map((n) => n.id);
    expect(ids("berlin")).toEqual(["1"]);
    expect(ids("2202")).toEqual(["2"]);
    expect(ids("DEPLOY")).toEqual(["3"]);
    expect(ids("xyz")).toEqual(["3"]);
    expect(ids("", "failed")).toEqual(["2"]);
    expect(ids("alpha", "failed")).toEqual([]);
  });

  it.each([
    ["", 22],
    ["abc", 22],
    ["0", 22],
    ["70000", 22],
    ["2222", 2222],
  ])("a port typed as %j is %d", (typed, port) => {
    expect(sshPort(typed)).toBe(port);
  });

  it("shows the first 18 characters of a fingerprint", () => {
    expect(shortFingerprint("SHA256:abcdefghijklmnop")).toBe("SHA256:abcdefghijk...");
  });
});
