import { useEffect, useState } from "react";

import type { ClusterNodeDto } from "../../bindings";
import { useT } from "../../i18n";
import { Dialog } from "../../ui/Dialog";
import { clusterStore, clusterSummary, cpuText, filterNodes, nodeTarget, ramGb, shortFingerprint, sshPort, useCluster, type TunnelFilter } from "./store";
import { tunnelStatusText } from "../../shared/messages";
import "./cluster.css";

// The worker script's address is left elided: the prerequisite names only its scheme and file.
const INSTALL_CMD = "curl -fsSL https://…/install-worker.sh | bash";
const FILTERS: readonly TunnelFilter[] = ["all", "connected", "reconnecting", "failed"];

function AddNodeDialog() {
  const t = useT();
  const error = useCluster((s) => s.error);
  const covered = useCluster((s) => s.isHostKeyModalOpen);
  const [host, setHost] = useState("");
  const [port, setPort] = useState("22");
  const [user, setUser] = useState("root");
  const [keyPath, setKeyPath] = useState("");
  const [alias, setAlias] = useState("");
  const [probing, setProbing] = useState(false);
  const close = () => clusterStore.getState().setAddOpen(false);
  const next = async () => {
    setProbing(true);
    try {
      await clusterStore.getState().beginVerify({ host, sshPort: sshPort(port), sshUser: user, keyPath, alias });
    } catch {
      // The store holds the error; the dialog stays.
    } finally {
      setProbing(false);
    }
  };
  const ready = host.trim() !== "" && keyPath.trim() !== "" && user.trim() !== "";
  if (covered) return null;
  return (
    <Dialog title={t("cluster.add_title")} testId="cluster-add-dialog" onEscape={close}>
      <form
        onSubmit={(e) => {
          e.preventDefault();
          if (ready && !probing) void next();
        }}
      >
        <label className="field">
          <span>{t("cluster.alias")}</span>
          <input value={alias} onChange={(e) => setAlias(e.target.value)} data-testid="cluster-alias" />
        </label>
        <label className="field">
          <span>{t("cluster.host")}</span>
          <input required value={host} onChange={(e) => setHost(e.target.value)} data-testid="cluster-host" />
        </label>
        <label className="field">
          <span>{t("cluster.port")}</span>
          <input type="number" min={1} max={65535} value={port} onChange={(e) => setPort(e.target.value)} onBlur={() => setPort(String(sshPort(port)))} data-testid="cluster-port" />
        </label>
        <label className="field">
          <span>{t("cluster.user")}</span>
          <input required value={user} onChange={(e) => setUser(e.target.value)} data-testid="cluster-user" />
        </label>
        <label className="field">
          <span>{t("cluster.key_path")}</span>
          <input required value={keyPath} onChange={(e) => setKeyPath(e.target.value)} data-testid="cluster-key" />
        </label>
        <div className="notice info">
          <strong>{t("cluster.prereq")}</strong>
          <p>{t("cluster.prereq_1")}</p>
          <p>
            {t("cluster.prereq_2_before")}
            <code>{INSTALL_CMD}</code>
            {t("cluster.prereq_2_after")}
          </p>
        </div>
        {error && (
          <p className="notice error" role="alert" data-testid="cluster-dialog-error">
            {error}
          </p>
        )}
        <div className="dialog-actions">
          <button type="button" onClick={close}>
            {t("common.cancel")}
          </button>
          <button type="submit" className="primary" disabled={!ready || probing} data-testid="cluster-next">
            {probing ? t("cluster.probing") : t("cluster.next")}
          </button>
        </div>
      </form>
    </Dialog>
  );
}

function HostKeyDialog() {
  const t = useT();
  const pending = useCluster((s) => s.pendingNode);
  const error = useCluster((s) => s.error);
  const [busy, setBusy] = useState(false);
  if (!pending) return null;
  const trust = async () => {
    setBusy(true);
    try {
      await clusterStore.getState().confirmHostKeyAndSave();
    } catch {
      // Shown from the store.
    } finally {
      setBusy(false);
    }
  };
  return (
    <Dialog title={t("cluster.hostkey_title")} testId="cluster-hostkey-dialog" onEscape={() => clusterStore.getState().rejectHostKey()}>
      <p>{t("cluster.hostkey_body", { target: nodeTarget(pending) })}</p>
      <pre className="fingerprint" data-testid="cluster-fingerprint">
        {pending.fingerprint}
      </pre>
      <p className="muted">{t("cluster.hostkey_pin")}</p>
      {error && (
        <p className="notice error" role="alert">
          {error}
        </p>
      )}
      <div className="dialog-actions">
        <button type="button" onClick={() => clusterStore.getState().rejectHostKey()}>
          {t("cluster.reject")}
        </button>
        <button type="button" className="primary" disabled={busy} onClick={() => void trust()} data-testid="cluster-trust">
          {t("cluster.trust")}
        </button>
      </div>
    </Dialog>
  );
}

function RemoveDialog({ node, close }: { node: ClusterNodeDto; close: () => void }) {
  const t = useT();
  const [error, setError] = useState<string | null>(null);
  const remove = async () => {
    try {
      await clusterStore.getState().removeNode(node.id);
      close();
    } catch (e) {
      setError(e instanceof Error ? e.message : String(e));
    }
  };
  return (
    <Dialog title={t("cluster.remove_title")} role="alertdialog" testId="cluster-remove-dialog" onEscape={close}>
      <p>
        {t("cluster.remove_body_before")} <b>{node.alias || node.host}</b> ({nodeTarget(node)}) {t("cluster.remove_body_after")}
      </p>
      <p className="notice warning">{t("cluster.remove_warning")}</p>
      {error && <p className="notice error">{error}</p>}
      <div className="dialog-actions">
        <button type="button" onClick={close}>
          {t("common.cancel")}
        </button>
        <button type="button" className="danger" onClick={() => void remove()}>
          {t("cluster.remove")}
        </button>
      </div>
    </Dialog>
  );
}

function NodeCard({ node, onRemove }: { node: ClusterNodeDto; onRemove: () => void }) {
  const t = useT();
  const [copied, setCopied] = useState(false);
  const status = node.tunnel_status.toUpperCase();
  const copy = () =>
    navigator.clipboard.writeText(node.host_key_fingerprint).then(
      () => {
        setCopied(true);
        setTimeout(() => setCopied(false), 1500);
      },
      (e: unknown) => console.warn("Copying the fingerprint failed:", e),
    );
  return (
    <article className={`card node-card tunnel-${status.toLowerCase()}`} data-testid="cluster-node" onClick={() => clusterStore.getState().select(node.id)}>
      <header>
        <h3>{node.alias || node.host}</h3>
        <span className="pill">{tunnelStatusText(node.tunnel_status, t)}</span>
        {status === "CONNECTED" && <span className="pill online">{t("cluster.online")}</span>}
      </header>
      <p className="mono">{nodeTarget(node)}</p>
      <p className="muted">{t("cluster.worker", { status: node.worker_status })}</p>
      <ul className="stat-list">
        <li>{node.ping_ms} ms</li>
        <li>
          {t("cluster.cpu")} {cpuText(node.cpu_percent)}%
        </li>
        <li>
          {t("cluster.ram")} {ramGb(node.ram_usage_bytes)} GB
        </li>
        <li>
          {t("cluster.tabs")} {node.active_tabs}/{node.max_tabs}
        </li>
      </ul>
      <p className="mono">
        FP: {shortFingerprint(node.host_key_fingerprint)}{" "}
        <button type="button" onClick={(e) => (e.stopPropagation(), void copy())}>
          {copied ? t("cluster.copied") : t("cluster.copy")}
        </button>
      </p>
      <button type="button" className="danger" onClick={(e) => (e.stopPropagation(), onRemove())}>
        {t("cluster.remove")}
      </button>
    </article>
  );
}

export function ClusterHub() {
  const t = useT();
  const nodes = useCluster((s) => s.nodes);
  const error = useCluster((s) => s.error);
  const loading = useCluster((s) => s.isLoading);
  const addOpen = useCluster((s) => s.isAddModalOpen);
  const keyOpen = useCluster((s) => s.isHostKeyModalOpen);
  const [search, setSearch] = useState("");
  const [filter, setFilter] = useState<TunnelFilter>("all");
  const [removing, setRemoving] = useState<ClusterNodeDto | null>(null);
  useEffect(() => {
    void clusterStore.getState().fetchNodes();
  }, []);
  const sum = clusterSummary(nodes);
  const shown = filterNodes(nodes, search, filter);
  const listFailed = error !== null && !addOpen && nodes.length === 0;
  return (
    <section className="cluster-hub" data-testid="cluster-hub">
      <header className="screen-title">
        <h1>{t("cluster.title")}</h1>
        <div className="toolbar-row">
          <button type="button" disabled={loading} onClick={() => void clusterStore.getState().fetchNodes()}>
            {t("cluster.refresh")}
          </button>
          <button type="button" className="primary" onClick={() => clusterStore.getState().setAddOpen(true)} data-testid="cluster-add">
            {t("cluster.add")}
          </button>
        </div>
      </header>
      {listFailed && (
        <div className="notice error" role="alert" data-testid="cluster-error">
          <strong>{t("common.error")}</strong> — {t("cluster.load_failed")}: {error}{" "}
          <button type="button" onClick={() => void clusterStore.getState().fetchNodes()}>
            {t("settings.retry")}
          </button>
        </div>
      )}
      {nodes.length > 0 && (
        <div className="summary-cards cluster-summary" data-testid="cluster-summary">
          <div className="card">
            <span className="muted">{t("cluster.sum_nodes")}</span>
            <b>
              {sum.count} ({t("cluster.sum_online", { count: sum.online })})
            </b>
          </div>
          <div className="card">
            <span className="muted">{t("cluster.sum_tunnels")}</span>
            <b>
              {sum.connected} {t("cluster.ok")}
              {sum.reconnecting > 0 && ` · ${sum.reconnecting} ${t("cluster.retry")}`}
              {sum.failed > 0 && ` · ${sum.failed} ${t("cluster.fail")}`}
            </b>
          </div>
          <div className="card">
            <span className="muted">{t("cluster.sum_tabs")}</span>
            <b>
              {sum.activeTabs} / {sum.maxTabs} {t("cluster.active")}
            </b>
          </div>
          <div className="card">
            <span className="muted">{t("cluster.sum_latency")}</span>
            <b data-testid="cluster-latency">{sum.averagePing} ms</b>
          </div>
        </div>
      )}
      {nodes.length > 0 && (
        <div className="toolbar-row">
          <input
            type="search"
            value={search}
            placeholder={t("cluster.search")}
            onChange={(e) => setSearch(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Escape") setSearch("");
            }}
          />
          <div className="chips">
            {FILTERS.map((f) => (
              <button key={f} type="button" className="chip" aria-pressed={filter === f} onClick={() => setFilter(f)}>
                {t(`cluster.filter_${f}`)}
              </button>
            ))}
          </div>
        </div>
      )}
      {nodes.length === 0 && !listFailed && !loading && (
        <div className="empty-state" data-testid="cluster-empty">
          <strong>{t("cluster.empty")}</strong>
          <button type="button" className="primary" onClick={() => clusterStore.getState().setAddOpen(true)}>
            {t("cluster.add_first")}
          </button>
        </div>
      )}
      {nodes.length > 0 && shown.length === 0 && (
        <div className="empty-state">
          <strong>{t("cluster.no_match")}</strong>
          <button
            type="button"
            onClick={() => {
              setSearch("");
              setFilter("all");
            }}
          >
            {t("logs.reset_filters")}
          </button>
        </div>
      )}
      <div className="node-grid">
        {shown.map((n) => (
          <NodeCard key={n.id} node={n} onRemove={() => setRemoving(n)} />
        ))}
      </div>
      {addOpen && <AddNodeDialog />}
      {keyOpen && <HostKeyDialog />}
      {removing && <RemoveDialog node={removing} close={() => setRemoving(null)} />}
    </section>
  );
}
