import { createStore, type StoreApi } from "zustand/vanilla";
import { useStore } from "zustand";

import { commands, type AppErrorDto, type ClusterNodeDto, type Result } from "../../bindings";
import { errorText } from "../../ipc/errors";

export interface PendingNode {
  host: string;
  ssh_port: number;
  ssh_user: string;
  key_path: string;
  alias: string;
  fingerprint: string;
}

export interface NodeDraft {
  host: string;
  sshPort: number;
  sshUser: string;
  keyPath: string;
  alias: string;
}

export interface ClusterApi {
  list: () => Promise<Result<ClusterNodeDto[], AppErrorDto>>;
  add: (host: string, port: number, user: string, keyPath: string | null, alias: string | null, fingerprint: string) => Promise<Result<ClusterNodeDto, AppErrorDto>>;
  remove: (nodeId: string) => Promise<Result<boolean, AppErrorDto>>;
  probe: (host: string, port: number) => Promise<Result<string, AppErrorDto>>;
  confirm: (host: string, port: number, fingerprint: string) => Promise<Result<boolean, AppErrorDto>>;
}

export const shellCluster: ClusterApi = {
  list: () => commands.listClusterNodes(),
  add: (h, p, u, k, a, f) => commands.addClusterNode(h, p, u, k, a, f),
  remove: (id) => commands.removeClusterNode(id),
  probe: (h, p) => commands.probeHostKey(h, p),
  confirm: (h, p, f) => commands.confirmHostKey(h, p, f),
};

export interface ClusterState {
  nodes: ClusterNodeDto[];
  isLoading: boolean;
  error: string | null;
  selectedNodeId: string | null;
  isAddModalOpen: boolean;
  isHostKeyModalOpen: boolean;
  pendingNode: PendingNode | null;
  requestSeq: number;
  fetchNodes: () => Promise<void>;
  addNode: (pending: PendingNode) => Promise<ClusterNodeDto>;
  removeNode: (nodeId: string) => Promise<void>;
  probeHostKey: (host: string, port: number) => Promise<string>;
  // Probes the host and opens the host-key dialog with what it answered.
  beginVerify: (draft: NodeDraft) => Promise<void>;
  confirmHostKeyAndSave: () => Promise<void>;
  rejectHostKey: () => void;
  setAddOpen: (open: boolean) => void;
  select: (nodeId: string | null) => void;
}

export const DEFAULT_SSH_PORT = 22;
// A port field that is empty or not a port reads as 22.
export function sshPort(text: string): number {
  const n = Number(text);
  return text.trim() !== "" && Number.isInteger(n) && n >= 1 && n <= 65535 ? n : DEFAULT_SSH_PORT;
}

export function createClusterStore(api: ClusterApi): StoreApi<ClusterState> {
  return createStore<ClusterState>((set, get) => {
    // A failed call sets the store's error to its text, and throws it.
    const must = async <T>(run: () => Promise<Result<T, AppErrorDto>>, fallback: string): Promise<T> => {
      let failure: unknown;
      try {
        const r = await run();
        if (r.status === "ok") return r.data;
        failure = r.error;
      } catch (e) {
        failure = e;
      }
      const text = errorText(failure, fallback) || fallback;
      set({ error: text });
      throw new Error(text);
    };
    return {
      nodes: [],
      isLoading: false,
      error: null,
      selectedNodeId: null,
      isAddModalOpen: false,
      isHostKeyModalOpen: false,
      pendingNode: null,
      requestSeq: 0,
      fetchNodes: async () => {
        const seq = get().requestSeq + 1;
        set({ requestSeq: seq, isLoading: true });
        let next: Partial<ClusterState>;
        try {
          const r = await api.list();
          next = r.status === "ok" ? { nodes: Array.isArray(r.data) ? r.data : [], error: null } : { nodes: [], error: errorText(r.error, "Failed to fetch cluster nodes") };
        } catch (e) {
          next = { nodes: [], error: errorText(e, "Failed to fetch cluster nodes") };
        }
        if (seq === get().requestSeq) set({ ...next, isLoading: false });
      },
      addNode: async (p) => {
        const node = await must(() => api.add(p.host, p.ssh_port, p.ssh_user, p.key_path || null, p.alias || null, p.fingerprint), "Failed to add cluster node");
        set((s) => ({ nodes: [...s.nodes, node], error: null }));
        return node;
      },
      removeNode: async (id) => {
        await must(() => api.remove(id), "Failed to remove cluster node");
        set((s) => ({ nodes: s.nodes.filter((n) => n.id !== id), selectedNodeId: s.selectedNodeId === id ? null : s.selectedNodeId, error: null }));
      },
      probeHostKey: (host, port) => must(() => api.probe(host, port), "Failed to probe host key"),
      beginVerify: async (d) => {
        set({ error: null });
        const fingerprint = await get().probeHostKey(d.host.trim(), d.sshPort);
        const host = d.host.trim();
        set({
          pendingNode: { host, ssh_port: d.sshPort, ssh_user: d.sshUser.trim(), key_path: d.keyPath.trim(), alias: d.alias.trim() || host, fingerprint },
          isHostKeyModalOpen: true,
        });
      },
      confirmHostKeyAndSave: async () => {
        const p = get().pendingNode;
        if (!p) return;
        set({ error: null });
        await must(() => api.confirm(p.host, p.ssh_port, p.fingerprint), "Failed to confirm host key");
        await get().addNode(p);
        set({ isHostKeyModalOpen: false, isAddModalOpen: false, pendingNode: null });
      },
      rejectHostKey: () => set({ isHostKeyModalOpen: false }),
      setAddOpen: (open) => set({ isAddModalOpen: open, ...(open ? { error: null } : { isHostKeyModalOpen: false, pendingNode: null }) }),
      select: (id) => set({ selectedNodeId: id }),
    };
  });
}

export const clusterStore = createClusterStore(shellCluster);

export function useCluster<T>(select: (s: ClusterState) => T): T {
  return useStore(clusterStore, select);
}

export type TunnelFilter = "all" | "connected" | "reconnecting" | "failed";

export interface ClusterSummary {
  count: number;
  online: number;
  connected: number;
  reconnecting: number;
  failed: number;
  activeTabs: number;
  maxTabs: number;
  averagePing: number;
}

const status = (n: ClusterNodeDto) => n.tunnel_status.toUpperCase();

export function clusterSummary(nodes: readonly ClusterNodeDto[]): ClusterSummary {
  const connected = nodes.filter((n) => status(n) === "CONNECTED");
  const pings = connected.reduce((sum, n) => sum + n.ping_ms, 0);
  return {
    count: nodes.length,
    online: connected.length,
    connected: connected.length,
    reconnecting: nodes.filter((n) => status(n) === "RECONNECTING").length,
    failed: nodes.filter((n) => status(n) === "FAILED").length,
    activeTabs: nodes.reduce((s, n) => s + n.active_tabs, 0),
    maxTabs: nodes.reduce((s, n) => s + n.max_tabs, 0),
    averagePing: connected.length ? Math.round(pings / connected.length) : 0,
  };
}

export function filterNodes(nodes: readonly ClusterNodeDto[], search: string, filter: TunnelFilter): ClusterNodeDto[] {
  const q = search.trim().toLowerCase();
  return nodes.filter((n) => {
    if (filter !== "all" && status(n) !== filter.toUpperCase()) return false;
    if (!q) return true;
    return [n.host, n.alias, n.ssh_user, String(n.ssh_port), n.host_key_fingerprint].some((f) => f.toLowerCase().includes(q));
  });
}

export const nodeTarget = (n: { ssh_user: string; host: string; ssh_port: number }) => `${n.ssh_user}@${n.host}:${n.ssh_port}`;
export const shortFingerprint = (fp: string) => `${fp.slice(0, 18)}...`;
export const ramGb = (bytes: number) => (bytes / 1_073_741_824).toFixed(1);
export const cpuText = (pct: number | null | undefined) => (typeof pct === "number" && Number.isFinite(pct) ? pct.toFixed(1) : "0.0");
