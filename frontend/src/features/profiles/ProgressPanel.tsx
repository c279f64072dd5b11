import { useEffect, useRef, useState } from "react";

import { commands } from "../../bindings";
import { useT } from "../../i18n";
import { uiStore } from "../../shared/ui";
import { isActive, runsStore, useRuns } from "../../shared/runs";
import { progressStore, useProgress } from "./ProfilesActions";
import { stopBatch } from "./ProfilesBatchLaunch";
import { useBatches } from "../../shared/batches";

// Cancels the batch's runs that still start or run; the cancelled ones are shown so at once.
async function stopRunningBatch(batchId: string): Promise<void> {
  const runs = () => runsStore.getState().runs;
  const { cancelled, errors } = await stopBatch(batchId, (id) => runs()[id]?.status, (id) => commands.cancelRun(id));
  const refused = new Set(Object.keys(errors));
  for (const run of Object.values(runs())) {
    if (run.batchId === batchId && isActive(run.status) && !refused.has(run.runId)) runsStore.getState().upsertRun({ ...run, status: "cancelled" });
  }
  const failed = Object.entries(errors);
  for (const [id, e] of failed) console.warn(`Cancelling run ${id} failed:`, e);
  uiStore.getState().pushToast({
    type: failed.length ? "warning" : "success",
    title: { key: "profiles.run_batch_stopped_title" },
    message: failed.length
      ? { key: "profiles.run_batch_stop_partial", values: { count: cancelled, failed: failed.length, error: failed[0]?.[1] ?? "" } }
      : { key: "profiles.run_batch_stopped_body", values: { count: cancelled } },
  });
}

function StopBatchButton({ batchId }: { batchId: string }) {
  const t = useT();
  const runIds = useBatches((s) => s.batches[batchId]);
  const running = useRuns((s) => (runIds ?? []).filter((id) => { const r = s.runs[id]; return r !== undefined && isActive(r.status); }).length);
  const [busy, setBusy] = useState(false);
  if (!runIds || running === 0) return null;
  return (
    <button
      className="danger"
      data-testid="stop-batch"
      disabled={busy}
      onClick={() => {
        setBusy(true);
        void stopRunningBatch(batchId).finally(() => setBusy(false));
      }}
    >
      {t("profiles.stop_run_batch", { count: running })}
    </button>
  );
}

export const PANEL_LINGER_MS = 10000;

export function ProgressPanel() {
  const t = useT();
  const title = useProgress((s) => s.title);
  const items = useProgress((s) => s.items);
  const finished = useProgress((s) => s.finished);
  const summary = useProgress((s) => s.summary);
  const batchId = useProgress((s) => s.batchId);
  const runIds = useBatches((s) => (batchId ? s.batches[batchId] : undefined));
  const runsGoing = useRuns((s) => (runIds ?? []).some((id) => { const r = s.runs[id]; return r !== undefined && isActive(r.status); }));
  const anyFailed = items.some((i) => i.state === "failed");
  const panel = useRef<HTMLElement>(null);
  // A finished batch does not stay on the hub: without failures it goes after a short while,
  // and in any case with the next click elsewhere. A batch whose runs still go keeps its panel
  // (it holds their stop button).
  const settled = finished && !runsGoing;
  useEffect(() => {
    if (!settled || anyFailed) return;
    const timer = setTimeout(() => progressStore.getState().close(), PANEL_LINGER_MS);
    return () => clearTimeout(timer);
  }, [settled, anyFailed, summary]);
  useEffect(() => {
    if (!settled) return;
    // Capture: it runs before the click's own action, which may start the next batch.
    const onClick = (e: MouseEvent) => {
      if (!panel.current?.contains(e.target as Node)) progressStore.getState().close();
    };
    document.addEventListener("click", onClick, true);
    return () => document.removeEventListener("click", onClick, true);
  }, [settled]);
  if (!title) return null;
  const done = items.filter((i) => i.state === "done" || i.state === "failed" || i.state === "skipped").length;
  const failures = items.filter((i) => i.state === "failed" || i.state === "skipped");
  return (
    <section ref={panel} className="progress-panel" data-testid="batch-progress" aria-live="polite">
      <header>
        <strong>{title}</strong>
        <span className="muted">{finished ? summary : t("profiles.progress", { done, total: items.length })}</span>
        {batchId && <StopBatchButton batchId={batchId} />}
        {finished && <button onClick={() => progressStore.getState().close()}>{t("common.close")}</button>}
      </header>
      <progress max={items.length || 1} value={done} />
      <ul>
        {(finished ? failures : items).map((i) => (
          <li key={i.id} className={`progress-${i.state}`}>
            <span>{i.name}</span> <span className="muted">{t(`profiles.item_${i.state}`)}</span>
            {i.detail && <span className={i.state === "failed" ? "tone-bad" : "muted"}> — {i.detail}</span>}
          </li>
        ))}
      </ul>
    </section>
  );
}
