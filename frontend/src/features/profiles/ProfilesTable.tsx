import { memo, useEffect, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent } from "react";

import type { ProfileRow } from "../../shared/profiles";
import { proxyKey } from "../../shared/behaviors";
import { rateProxy } from "../../shared/proxyQuality";
import { currentLang, useT } from "../../i18n";
import { formatRelativeTime } from "../../i18n/format";
import { networkPausedText } from "../../shared/messages";
import { useNow } from "../../shared/clock";
import { isRunning, profilesStore, useProfiles } from "../../shared/profiles";
import { reachedSteps, stepCounter, useRuns } from "../../shared/runs";
import { useUi, uiStore } from "../../shared/ui";
import { useWorkflows } from "../../shared/workflows";
import { deleteOne, focusOne, openers, runAssignedWorkflow, startOne, stopOne, stopWorkflow, testProfileProxy } from "./ProfilesActions";
import { latencyTone, nextSort, ROW_HEIGHT, rowTags, sortProfiles, statusBadge, visibleWindow, type Sort, type SortKey } from "./ProfilesView";

const COLUMNS: { key: SortKey | null; label: string }[] = [
  { key: "status", label: "profiles.col_status" },
  { key: "name", label: "profiles.col_profile" },
  { key: "proxy", label: "profiles.col_proxy" },
  { key: "os", label: "profiles.col_fingerprint" },
  { key: "updated", label: "profiles.col_updated" },
  { key: null, label: "profiles.col_actions" },
];

// A relative time ("5m ago") that stays true while it is on screen.
export function RelativeTime({ when }: { when: number }) {
  const t = useT();
  const now = useNow();
  return <>{formatRelativeTime(when, currentLang(), t, now)}</>;
}

export function StatusBadge({ profile }: { profile: ProfileRow }) {
  const t = useT();
  const badge = statusBadge(profile.status);
  return (
    <span className={`status-badge status-${badge}`} title={t(`profiles.status_${badge}_hint`)} data-testid="status-badge" data-status={profile.status}>
      {t(`profiles.status_${badge}`)}
    </span>
  );
}

function ProxyCell({ profile }: { profile: ProfileRow }) {
  const t = useT();
  const proxy = profile.proxy;
  const check = useProfiles((s) => (proxy ? s.proxyChecks[proxyKey(proxy)] : undefined));
  if (!proxy || !proxy.host.trim()) return <span className="muted">{t("profiles.direct")}</span>;
  const rating = check?.state === "alive" ? rateProxy(check.result) : null;
  return (
    <span className="proxy-cell">
      {/* On a narrow table the address goes under its protocol instead of being cut. */}
      <span className="mono proxy-address">
        <span>{proxy.protocol.toUpperCase()}</span> <span className="proxy-host">{proxy.host}:{proxy.port}</span>
      </span>
      {check?.state === "alive" && (
        <span className={`tone-${latencyTone(check.result.latency_ms)}`} title={`${check.result.ip_type} · ${[check.result.city, check.result.country_name].filter(Boolean).join(", ")}`}>
          {Math.round(check.result.latency_ms)} ms{rating ? ` · ${rating.grade}` : ""}
        </span>
      )}
      {check?.state === "dead" && (
        <span className="tone-bad" title={check.error}>
          {t("profiles.offline")}
        </span>
      )}
      {check?.state === "unavailable" && (
        <span className="muted" title={check.error} data-state="unavailable">
          {t("proxies.state_untested")}
        </span>
      )}
      <button className="link" title={t("profiles.test_proxy")} aria-label={t("profiles.test_proxy")} onClick={(e) => {
        e.stopPropagation();
        void testProfileProxy(proxy);
      }}>
        ↻
      </button>
    </span>
  );
}

interface RowProps {
  profile: ProfileRow;
  index: number;
  selected: boolean;
  focused: boolean;
  error: string | undefined;
  workflowName: string | null;
  workflowMissing: boolean;
  runStep: string | null;
}

const Row = memo(function Row({ profile, index, selected, focused, error, workflowName, workflowMissing, runStep }: RowProps) {
  const t = useT();
  const tags = rowTags(profile.tags);
  const running = isRunning(profile.status);
  const idle = !running && !/^(STARTING|STOPPING)$/i.test(profile.status);
  const platform = `${profile.os_platform || "Win"} v${profile.chrome_version || "158"}`;
  const resolution = profile.screen_resolution || "1920x1080";
  const fingerprint = `${platform} · ${resolution}`;
  const onKey = (e: KeyboardEvent) => {
    if (e.target !== e.currentTarget) return;
    if (e.key === "Enter") openers.editor("edit", profile);
    if (e.key === " ") {
      e.preventDefault();
      uiStore.getState().setPanel("profile", profile.id);
    }
  };
  return (
    <div
      role="row"
      aria-rowindex={index + 2}
      aria-selected={selected}
      tabIndex={0}
      className={`hub-row${selected ? " selected" : ""}${focused ? " focused" : ""}`}
      style={{ transform: `translateY(${index * ROW_HEIGHT}px)` }}
      data-testid="profile-row"
      data-profile-id={profile.id}
      onClick={() => uiStore.getState().setPanel("profile", profile.id)}
      onDoubleClick={() => openers.editor("edit", profile)}
      onKeyDown={onKey}
    >
      <div role="cell" className="cell-check">
        <input
          type="checkbox"
          aria-label={t("profiles.select_row", { name: profile.name })}
          checked={selected}
          onClick={(e) => e.stopPropagation()}
          onChange={() => profilesStore.getState().toggleSelected(profile.id)}
        />
      </div>
      <div role="cell" className="cell-status">
        <StatusBadge profile={profile} />
        {profile.network_wait && (
          <span className="badge-warn" data-testid="network-paused" title={networkPausedText(profile.network_wait)}>
            {t("profiles.network_paused")}
          </span>
        )}
        {/* The words stay whole; the reason is in the tooltip and in the details panel. */}
        {error && (
          <span className="tone-bad start-error" title={t("profiles.start_failed", { reason: error })} data-testid="start-error">
            {t("profiles.start_failed_short")}
          </span>
        )}
      </div>
      <div role="cell" className="cell-name">
        <span className="name" title={profile.name}>
          {profile.name}
        </span>
        {/* One line under the name on a narrow window, whatever it holds: the chips give way. */}
        <span className="name-tags">
          {/* A running workflow's step leads the line, and leads its chip: where the line gives
              way, what follows goes, and the chip's end is the workflow's name, not the count. */}
          {runStep !== null && workflowName !== null && (
            <span className="chip chip-run" title={`${workflowName} · ${runStep}`}>
              {runStep} · {workflowName}
            </span>
          )}
          {running && profile.pid != null && <span className="muted mono">PID {profile.pid}</span>}
          {profile.group_name && <span className="chip">{profile.group_name}</span>}
          {runStep === null && profile.assigned_workflow_id && (
            <span className="chip" title={workflowMissing ? t("profiles.missing_flow_hint", { id: profile.assigned_workflow_id }) : undefined}>
              {workflowMissing ? t("profiles.missing_flow") : workflowName}
            </span>
          )}
          {tags.unedited && (
            <span className="chip chip-info" title={t("profiles.unedited_hint")}>
              {t("profiles.unedited")}
            </span>
          )}
          {tags.first && <span className="chip">{tags.first}</span>}
          {profile.notes && (
            <span className="notes-mark" title={profile.notes} aria-label={profile.notes}>
              ✎
            </span>
          )}
        </span>
      </div>
      <div role="cell" className="cell-proxy">
        <ProxyCell profile={profile} />
      </div>
      <div role="cell" className="cell-os" title={fingerprint}>
        <span>{platform}</span> <span>· {resolution}</span>
      </div>
      <div role="cell" className="cell-updated">
        <RelativeTime when={profile.updated_at} />
      </div>
      <div role="cell" className="cell-actions" onClick={(e) => e.stopPropagation()}>
        {idle ? (
          <>
            <button data-testid="start-chrome" title={t("profiles.start_chrome")} onClick={() => void startOne(profile, "chrome")}>
              ▶
            </button>
            <button data-testid="start-light" title={t("profiles.start_light")} onClick={() => void startOne(profile, "light")}>
              ◇
            </button>
          </>
        ) : (
          <>
            {/* The same buttons as Start's, which keep the focus: a disabled one would drop it to the page. */}
            <button data-testid="stop" title={t("profiles.stop")} aria-disabled={!running} onClick={() => running && void stopOne(profile)}>
              ■
            </button>
            <button title={t("profiles.focus")} aria-disabled={!running} onClick={() => running && void focusOne(profile)}>
              ◎
            </button>
          </>
        )}
        {profile.assigned_workflow_id &&
          (runStep !== null ? (
            <button title={t("profiles.stop_workflow")} onClick={() => void stopWorkflow(profile)}>
              □
            </button>
          ) : (
            <button title={t("profiles.run_workflow")} onClick={() => void runAssignedWorkflow(profile)}>
              ⚡
            </button>
          ))}
        <button title={t("profiles.edit")} onClick={() => openers.editor("edit", profile)}>
          ✎
        </button>
        <button data-testid="open-inspector" title={t("profiles.open_inspector")} onClick={() => openers.inspector(profile)}>
          🔍
        </button>
        <button title={t("profiles.clone")} onClick={() => openers.editor("clone", profile)}>
          ⊕
        </button>
        <button title={t("profiles.delete")} className="danger" onClick={() => void deleteOne(profile, confirmDelete)}>
          ✕
        </button>
      </div>
    </div>
  );
});

// Set by the screen: the one confirmation dialog.
export let confirmDelete: (title: string, body: string) => Promise<boolean> = () => Promise.resolve(false);
export function setConfirm(fn: typeof confirmDelete): void {
  confirmDelete = fn;
}

export function ProfilesTable({ hasFilters }: { hasFilters: boolean }) {
  const t = useT();
  const rows = useProfiles((s) => s.profiles);
  const selectedIds = useProfiles((s) => s.selectedIds);
  const errors = useProfiles((s) => s.profileErrors);
  const isLoading = useProfiles((s) => s.isLoading);
  const workflows = useWorkflows((s) => s.workflows);
  const runs = useRuns((s) => s.runs);
  const runNodes = useRuns((s) => s.nodes);
  const panelId = useUi((s) => s.panels.profile.id);
  const [sort, setSort] = useState<Sort>({ key: "updated", ascending: false });
  // Only the first drawn row is state: scrolling within the drawn rows renders nothing.
  const [top, setTop] = useState(0);
  const [height, setHeight] = useState(600);
  const viewport = useRef<HTMLDivElement>(null);

  useLayoutEffect(() => {
    const el = viewport.current;
    if (!el) return;
    setHeight(el.clientHeight);
    const observer = new ResizeObserver(() => setHeight(el.clientHeight));
    observer.observe(el);
    return () => observer.disconnect();
  }, []);
  // A new page starts at its top.
  useEffect(() => {
    if (viewport.current) viewport.current.scrollTop = 0;
    setTop(0);
  }, [rows.length === 0 ? null : rows[0]?.id]);

  const sorted = useMemo(() => sortProfiles(rows, sort), [rows, sort]);
  const selected = useMemo(() => new Set(selectedIds), [selectedIds]);
  const workflowNames = useMemo(() => new Map(workflows.map((w) => [w.id, w.name])), [workflows]);
  const activeRuns = useMemo(() => {
    const m = new Map<string, { workflowId: string; step: string }>();
    for (const r of Object.values(runs)) {
      if (r.status !== "starting" && r.status !== "running") continue;
      const reached = reachedSteps({ nodes: runNodes }, r.runId);
      const counted = stepCounter(r, reached, workflows.find((w) => w.id === r.workflowId)?.nodes.length);
      const total = counted?.total ?? r.totalSteps;
      m.set(r.profileId, { workflowId: r.workflowId, step: t("profiles.step", { current: counted?.current ?? reached, total: total != null ? `/${total}` : "" }) });
    }
    return m;
  }, [runs, runNodes, workflows, t]);

  const pageIds = sorted.map((p) => p.id);
  const onPage = pageIds.filter((id) => selected.has(id)).length;
  const allChecked = onPage > 0 && onPage === pageIds.length;
  const toggleAll = () => {
    const store = profilesStore.getState();
    if (allChecked) store.setSelected(store.selectedIds.filter((id) => !pageIds.includes(id)));
    else store.setSelected([...store.selectedIds, ...pageIds]);
  };
  const { first, last } = visibleWindow(top * ROW_HEIGHT, height, sorted.length);
  const sortBy = (key: SortKey) => setSort((s) => nextSort(s, key));
  const empty = sorted.length === 0 && !isLoading;

  return (
    <div className="hub-table" role="table" aria-rowcount={sorted.length + (empty ? 2 : 1)} aria-busy={isLoading} data-testid="profiles-table">
      <div role="row" className="hub-row hub-head" aria-rowindex={1}>
        <div role="columnheader" className="cell-check">
          <input
            type="checkbox"
            aria-label={t("profiles.select_page")}
            aria-checked={allChecked ? "true" : onPage > 0 ? "mixed" : "false"}
            ref={(el) => {
              if (el) el.indeterminate = onPage > 0 && !allChecked;
            }}
            checked={allChecked}
            onChange={toggleAll}
          />
        </div>
        {COLUMNS.map((c) =>
          c.key ? (
            <div
              key={c.label}
              role="columnheader"
              tabIndex={0}
              className={`cell-${c.key} sortable`}
              aria-sort={sort.key === c.key ? (sort.ascending ? "ascending" : "descending") : "none"}
              onClick={() => sortBy(c.key as SortKey)}
              onKeyDown={(e) => {
                if (e.key === "Enter" || e.key === " ") {
                  e.preventDefault();
                  sortBy(c.key as SortKey);
                }
              }}
            >
              {t(c.label)}
              {sort.key === c.key ? (sort.ascending ? " ▲" : " ▼") : ""}
            </div>
          ) : (
            <div key={c.label} role="columnheader" className="cell-actions">
              {t(c.label)}
            </div>
          ),
        )}
      </div>
      <div className="hub-viewport" ref={viewport} onScroll={(e) => setTop(Math.floor(e.currentTarget.scrollTop / ROW_HEIGHT))} data-testid="profiles-viewport">
        {empty ? (
          // A row of its own: a table holds rows only, and its buttons with them.
          <div role="row" aria-rowindex={2}>
            <div role="cell" aria-colspan={COLUMNS.length + 1} className="hub-empty">
              {hasFilters ? (
                <>
                  <p>{t("profiles.no_matches")}</p>
                  <button onClick={() => profilesStore.getState().resetFilters()}>{t("profiles.reset_filters")}</button>
                </>
              ) : (
                <>
                  <p>{t("profiles.empty")}</p>
                  <button className="primary" onClick={() => openers.editor("create")}>
                    {t("profiles.create_first")}
                  </button>
                  <button onClick={() => openers.importDialog()}>{t("profiles.import")}</button>
                </>
              )}
            </div>
          </div>
        ) : (
          <div className="hub-rows" style={{ height: sorted.length * ROW_HEIGHT }}>
            {sorted.slice(first, last).map((p, i) => {
              const run = activeRuns.get(p.id);
              const wfId = run?.workflowId ?? p.assigned_workflow_id ?? null;
              const name = wfId ? (workflowNames.get(wfId) ?? null) : null;
              return (
                <Row
                  key={p.id}
                  profile={p}
                  index={first + i}
                  selected={selected.has(p.id)}
                  focused={panelId === p.id}
                  error={errors[p.id]}
                  workflowName={name ?? (run ? (wfId ?? "") : null)}
                  workflowMissing={!!wfId && name === null}
                  runStep={run?.step ?? null}
                />
              );
            })}
          </div>
        )}
      </div>
    </div>
  );
}
