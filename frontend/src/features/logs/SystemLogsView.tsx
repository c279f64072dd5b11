import { useEffect, useMemo, useRef, useState } from "react";

import { commands } from "../../bindings";
import { currentLang, useT } from "../../i18n";
import { listen } from "../../ipc/bridge";
import { errorText } from "../../ipc/errors";
import { useMetrics, metricsStore } from "../../shared/metrics";
import { uiStore } from "../../shared/ui";
import { profilesStore } from "../../shared/profiles";
import { recentConsoleLines } from "./capture";
import {
  FIRST_FETCH,
  LEVELS,
  ROW_PX,
  STICK_PX,
  arrivalAge,
  errorLines,
  filterLogEntries,
  formatDiagnosticMarkdown,
  levelCounts,
  lineTone,
  logWindow,
  mergeLogStreams,
  rowNumber,
  type LogLevel,
} from "./logModel";
import "./logs.css";

export { filterLogEntries, formatDiagnosticMarkdown, mergeLogStreams } from "./logModel";

const CHIP_KEYS: Record<LogLevel, string> = {
  ALL: "logs.level_all",
  ERROR: "logs.level_error",
  WARN: "logs.level_warn",
  INFO: "logs.level_info",
  DEBUG: "logs.level_debug",
  CDP: "logs.level_cdp",
  IPC: "logs.level_ipc",
  CONSOLE: "logs.level_console",
  STORAGE: "logs.level_storage",
};

function LogRow({ index, line, top }: { index: number; line: string; top: number }) {
  const t = useT();
  const [copied, setCopied] = useState(false);
  const copy = () => {
    navigator.clipboard.writeText(line).then(
      () => {
        setCopied(true);
        setTimeout(() => setCopied(false), 1500);
      },
      (e: unknown) => console.warn("Copying a log line failed:", e),
    );
  };
  return (
    <div className={`log-row tone-${lineTone(line)}`} style={{ top }} data-testid="log-row">
      <span className="log-index">{rowNumber(index)}</span>
      <span className="log-text">{line}</span>
      <button className="log-copy" onClick={copy}>
        {copied ? "✓" : t("logs.copy")}
      </button>
    </div>
  );
}

export function SystemLogsView() {
  const t = useT();
  const [buffer, setBuffer] = useState<readonly string[]>([]);
  const [level, setLevel] = useState<LogLevel>("ALL");
  const [search, setSearch] = useState("");
  const [autoScroll, setAutoScroll] = useState(true);
  const [lastArrival, setLastArrival] = useState<number | null>(null);
  const [now, setNow] = useState(Date.now());
  const [scrollTop, setScrollTop] = useState(0);
  const [viewport, setViewport] = useState(600);
  const listRef = useRef<HTMLDivElement>(null);
  const metrics = useMetrics((s) => s.current);

  useEffect(() => {
    let alive = true;
    const merge = (lines: unknown) => {
      if (!alive || !Array.isArray(lines) || lines.length === 0) return;
      const text = lines.map(String);
      setBuffer((b) => {
        const next = mergeLogStreams(b, text);
        if (next !== b) setLastArrival(Date.now());
        return next;
      });
    };
    commands.getRecentLogs(FIRST_FETCH).then(
      (r) => (r.status === "ok" ? merge(r.data) : console.warn("Failed to fetch recent logs:", errorText(r.error))),
      (e: unknown) => console.warn("Failed to fetch recent logs:", e),
    );
    let unlisten: (() => void) | null = null;
    listen<unknown>("system-log-tick", (e) => merge(e.payload)).then(
      (u) => {
        if (alive) unlisten = u;
        else u();
      },
      (e: unknown) => console.warn("Failed to follow the system log:", e),
    );
    const clock = setInterval(() => setNow(Date.now()), 1000);
    return () => {
      alive = false;
      unlisten?.();
      clearInterval(clock);
    };
  }, []);

  const clear = () => {
    setBuffer([]);
    setScrollTop(0);
  };

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (!((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === "l")) return;
      const el = document.activeElement;
      if (el instanceof HTMLInputElement || el instanceof HTMLTextAreaElement || el instanceof HTMLSelectElement) return;
      e.preventDefault();
      clear();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  const shown = useMemo(() => filterLogEntries(buffer, level, search), [buffer, level, search]);
  const counts = useMemo(() => levelCounts(buffer), [buffer]);

  useEffect(() => {
    const el = listRef.current;
    if (!el) return;
    setViewport(el.clientHeight);
    if (autoScroll) el.scrollTop = el.scrollHeight;
  }, [shown, autoScroll]);

  const onScroll = () => {
    const el = listRef.current;
    if (!el) return;
    setScrollTop(el.scrollTop);
    const away = el.scrollHeight - el.scrollTop - el.clientHeight;
    setAutoScroll(away <= STICK_PX);
  };
  const resume = () => {
    setAutoScroll(true);
    const el = listRef.current;
    if (el) el.scrollTop = el.scrollHeight;
  };

  const copyDiagnostic = async () => {
    const text = formatDiagnosticMarkdown(metricsStore.getState().current, errorLines(buffer), recentConsoleLines(), {
      userAgent: navigator.userAgent || null,
      totalProfiles: profilesStore.getState().fleet?.total ?? profilesStore.getState().total,
    }, currentLang());
    try {
      await navigator.clipboard.writeText(text);
      uiStore.getState().pushToast({ type: "success", title: { key: "logs.copied_title" }, message: { key: "logs.copied_body" }, duration: 3500 });
    } catch (e) {
      uiStore.getState().pushToast({ type: "error", title: { key: "logs.copy_failed_title" }, message: { key: "logs.copy_failed_body", values: { error: errorText(e) } } });
    }
  };
  const exportReport = async () => {
    try {
      const r = await commands.exportBugReport();
      if (r.status === "error") throw r.error;
      uiStore.getState().pushToast({ type: "success", title: { key: "logs.exported_title" }, message: { key: "logs.exported_body", values: { path: r.data } }, duration: 6000 });
    } catch (e) {
      uiStore.getState().pushToast({ type: "error", title: { key: "logs.export_failed_title" }, message: { key: "logs.export_failed_body", values: { error: errorText(e) } } });
    }
  };

  const win = logWindow(scrollTop, viewport, shown.length);
  const age = lastArrival === null ? null : arrivalAge(now - lastArrival);
  const filtered = level !== "ALL" || search.trim() !== "";

  return (
    <section className="logs-view" data-testid="system-logs">
      <header className="screen-title">
        <h1>{t("logs.title")}</h1>
        <p className="muted">{t("logs.subtitle")}</p>
      </header>
      <div className="toolbar-row">
        <input
          type="search"
          value={search}
          placeholder={t("logs.search")}
          aria-label={t("logs.search")}
          onChange={(e) => setSearch(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Escape") setSearch("");
          }}
        />
        <button onClick={clear} title="Ctrl+L">{t("logs.clear")}</button>
        <button onClick={() => void copyDiagnostic()}>{t("logs.copy_diagnostic")}</button>
        <button onClick={() => void exportReport()}>{t("logs.export")}</button>
      </div>
      <div className="chips" role="group" aria-label={t("logs.levels")}>
        {LEVELS.map((l) => (
          <button key={l} className="chip" aria-pressed={level === l} data-level={l} onClick={() => setLevel(l)}>
            {t(CHIP_KEYS[l])} ({counts[l]})
          </button>
        ))}
      </div>
      {filtered && (
        <div className="chips active-filters" data-testid="log-filters">
          {level !== "ALL" && (
            <button className="chip" onClick={() => setLevel("ALL")}>
              {t("logs.filter_level")} {level} ✕
            </button>
          )}
          {search.trim() !== "" && (
            <button className="chip" onClick={() => setSearch("")}>
              {t("logs.filter_query")} {search.trim()} ✕
            </button>
          )}
          <button
            className="link"
            onClick={() => {
              setLevel("ALL");
              setSearch("");
            }}
          >
            {t("logs.clear_all")}
          </button>
        </div>
      )}
      <div className="log-list" ref={listRef} onScroll={onScroll} data-testid="log-list">
        {shown.length === 0 ? (
          <div className="log-empty" data-testid="log-empty">
            <strong>{t("logs.empty_title")}</strong>
            {buffer.length === 0 ? (
              <p className="muted">{t("logs.empty_waiting")}</p>
            ) : (
              <>
                <p className="muted">{t("logs.empty_filtered")}</p>
                <button
                  onClick={() => {
                    setLevel("ALL");
                    setSearch("");
                  }}
                >
                  {t("logs.reset_filters")}
                </button>
              </>
            )}
          </div>
        ) : (
          <div className="log-rows" style={{ height: shown.length * ROW_PX }}>
            {shown.slice(win.first, win.last).map((line, i) => (
              <LogRow key={win.first + i} index={win.first + i} line={line} top={(win.first + i) * ROW_PX} />
            ))}
          </div>
        )}
      </div>
      {!autoScroll && (
        <button className="log-resume" onClick={resume}>
          {t("logs.resume")}
        </button>
      )}
      <footer className="log-footer muted" data-testid="log-footer">
        <span>
          {t("logs.live")}
          {age && ` (${t(age.key, { count: age.count })})`}
        </span>
        <span>
          {t("logs.buffered")} <b data-testid="log-buffered">{buffer.length}</b> {t("logs.lines")}
        </span>
        <span>
          {t("logs.showing")} <b data-testid="log-showing">{shown.length}</b>
        </span>
        <span>
          {t("logs.admission")} {metrics ? t(metrics.is_admission_throttling ? "logs.throttled" : "logs.optimal") : t("common.unavailable")}
        </span>
        <span>
          {t("logs.active")} {metrics ? metrics.active_browsers_count : t("common.unavailable")} {t("logs.browsers")}
        </span>
      </footer>
    </section>
  );
}
