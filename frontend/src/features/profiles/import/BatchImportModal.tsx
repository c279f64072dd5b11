import { useRef, useState, type DragEvent } from "react";

import { commands } from "../../../bindings";
import { refreshProfileList } from "../../../shared/profileList";
import { useT } from "../../../i18n";
import { errorText } from "../../../ipc/errors";
import { uiStore } from "../../../shared/ui";
import { importOutcomeNotice } from "../../../shared/messages";
import {
  CsvError,
  EMPTY_MAPPING,
  fileKind,
  guessMapping,
  importInSteps,
  importRows,
  parseCsvFile,
  previewRows,
  tableRows,
  toBase64,
  XLSX_LIMIT_BYTES,
  type ImportOutcome,
  type Mapping,
  type Row,
} from "./mapping";
import "../../../styles/forms.css";
import { Dialog } from "../../../ui/Dialog";

const FIELDS: readonly { key: keyof Mapping; label: string }[] = [
  { key: "nameCol", label: "import.col_name" },
  { key: "groupCol", label: "import.col_group" },
  { key: "proxyCol", label: "import.col_proxy" },
  { key: "uaCol", label: "import.col_ua" },
  { key: "cookieCol", label: "import.col_cookies" },
  { key: "tagsCol", label: "import.col_tags" },
  { key: "osCol", label: "import.col_os" },
  { key: "notesCol", label: "import.col_notes" },
  { key: "startUrlCol", label: "import.col_start_url" },
];

export function BatchImportModal({ onClose }: { onClose: () => void }) {
  const t = useT();
  const [fileName, setFileName] = useState<string | null>(null);
  const [rows, setRows] = useState<Row[]>([]);
  const [mapping, setMapping] = useState<Mapping>(EMPTY_MAPPING);
  const [over, setOver] = useState(false);
  const [reading, setReading] = useState(false);
  const [importing, setImporting] = useState(false);
  const [progress, setProgress] = useState<{ done: number; imported: number } | null>(null);
  const [outcome, setOutcome] = useState<ImportOutcome | null>(null);
  const input = useRef<HTMLInputElement>(null);
  const columns = rows.length ? Object.keys(rows[0] ?? {}) : [];
  const toast = uiStore.getState().pushToast;

  const reset = () => {
    setFileName(null);
    setRows([]);
    setMapping(EMPTY_MAPPING);
    setProgress(null);
    setOutcome(null);
    if (input.current) input.current.value = "";
  };
  const close = () => {
    if (importing) return;
    reset();
    onClose();
  };

  const take = async (file: File | undefined) => {
    if (!file) return;
    const kind = fileKind(file.name);
    if (!kind) {
      toast({ type: "error", title: { key: "import.unsupported" }, message: { key: "import.unsupported_body" } });
      return;
    }
    let read: Row[];
    setReading(true);
    try {
      if (kind === "csv") {
        try {
          read = parseCsvFile(new Uint8Array(await file.arrayBuffer()));
        } catch (error) {
          toast({ type: "error", title: { key: "import.csv_error" }, message: error instanceof CsvError || error instanceof Error ? error.message : String(error) });
          return;
        }
      } else {
        if (file.size > XLSX_LIMIT_BYTES) {
          toast({ type: "error", title: { key: "import.excel_error" }, message: { key: "import.too_large", values: { mb: 25 } } });
          return;
        }
        try {
          const r = await commands.parseXlsxTable(toBase64(new Uint8Array(await file.arrayBuffer())));
          if (r.status === "error") {
            toast({ type: "error", title: { key: "import.excel_error" }, message: errorText(r.error, t("import.excel_fallback")) });
            return;
          }
          read = tableRows(r.data.headers, r.data.rows);
        } catch (error) {
          toast({ type: "error", title: { key: "import.excel_error" }, message: errorText(error, t("import.excel_fallback")) });
          return;
        }
      }
    } finally {
      setReading(false);
    }
    if (!read.length) {
      toast({ type: "warning", title: { key: "import.empty" }, message: { key: "import.empty_body" } });
      return;
    }
    setFileName(file.name);
    setRows(read);
    setMapping(guessMapping(Object.keys(read[0] ?? {})));
    setOutcome(null);
  };

  const start = async () => {
    if (!rows.length) return;
    if (!mapping.nameCol) {
      toast({ type: "warning", title: { key: "import.mapping_required" }, message: { key: "import.mapping_required_body" } });
      return;
    }
    const payload = importRows(rows, mapping);
    // After a step that failed as a whole, a new try goes on from its first row.
    const earlier = outcome?.stoppedAt ? outcome : null;
    const from = earlier ? (earlier.stoppedAt ?? 1) - 1 : 0;
    const before = earlier?.imported ?? 0;
    setImporting(true);
    setOutcome(null);
    setProgress({ done: from, imported: before });
    const step = await importInSteps(
      payload,
      (part) => commands.batchImportProfiles(part),
      (done, imported) => setProgress({ done, imported: before + imported }),
      undefined,
      from,
    );
    const result = { ...step, imported: before + step.imported, failures: [...(earlier?.failures ?? []), ...step.failures] };
    setImporting(false);
    if (result.imported > 0) void refreshProfileList();
    if (result.error !== null) {
      // Whatever came before the failed step is stored; the dialog keeps the file to try again.
      toast({ type: "error", title: { key: "import.error" }, message: errorText(result.error) });
      setOutcome(result);
      return;
    }
    toast(importOutcomeNotice(result, payload.length, t("import.none_imported")));
    if (result.failures.length === 0) {
      close();
      return;
    }
    setOutcome(result);
  };

  const pct = progress && rows.length ? Math.round((progress.done / rows.length) * 100) : 0;
  const onDrop = (e: DragEvent) => {
    e.preventDefault();
    setOver(false);
    if (!importing) void take(e.dataTransfer.files[0]);
  };

  return (
    <Dialog className="wide" labelledBy="import-title" testId="batch-import" onEscape={close} onScrim={close}>
      <h2 id="import-title">{t("import.title")}</h2>
      <input ref={input} type="file" accept=".csv,.xlsx" hidden data-testid="import-file" onChange={(e) => void take(e.target.files?.[0])} />
      {!fileName ? (
        <div
          className={`dropzone${over ? " over" : ""}`}
          role="button"
          tabIndex={0}
          onClick={() => input.current?.click()}
          onKeyDown={(e) => {
            if (e.key === "Enter" || e.key === " ") {
              e.preventDefault();
              input.current?.click();
            }
          }}
          onDragOver={(e) => {
            e.preventDefault();
            setOver(true);
          }}
          onDragLeave={() => setOver(false)}
          onDrop={onDrop}
        >
          <b>{reading ? t("import.reading") : t("import.drop")}</b>
          <p className="muted">{t("import.drop_hint")}</p>
        </div>
      ) : (
        <>
          <div className="row">
            <div className="grow">
              <b>{fileName}</b>
              <div className="muted">
                {t("import.rows_detected", { count: rows.length })} · {t("import.columns", { count: columns.length, cols: columns.join(", ") })}
              </div>
            </div>
            <button disabled={importing} onClick={reset}>{t("import.choose_other")}</button>
          </div>
          <div className="row">
            {FIELDS.map((f) => (
              <label key={f.key} className="field" style={{ width: "31%" }}>
                <span>{t(f.label)}</span>
                <select data-testid={`map-${f.key}`} disabled={importing} value={mapping[f.key]} onChange={(e) => setMapping((m) => ({ ...m, [f.key]: e.target.value }))}>
                  <option value="">{t("import.not_mapped")}</option>
                  {columns.map((c) => (
                    <option key={c} value={c}>{c}</option>
                  ))}
                </select>
              </label>
            ))}
          </div>
          <h3>{t("import.preview")}</h3>
          <table className="table" data-testid="import-preview">
            <thead>
              <tr><th>#</th><th>{t("import.preview_name")}</th><th>{t("import.preview_group")}</th><th>{t("import.preview_proxy")}</th><th>{t("import.preview_ua")}</th></tr>
            </thead>
            <tbody>
              {previewRows(rows, mapping).map((r) => (
                <tr key={r.n}><td>{r.n}</td><td>{r.name}</td><td>{r.group}</td><td className="mono">{r.proxy}</td><td className="mono">{r.ua}</td></tr>
              ))}
            </tbody>
          </table>
        </>
      )}
      {progress && (
        <div data-testid="import-progress">
          <div className="progress" role="progressbar" aria-valuenow={pct} aria-valuemin={0} aria-valuemax={100}>
            <div style={{ width: `${pct}%` }} />
          </div>
          <p className="muted">{t("import.progress", { done: progress.done, total: rows.length, imported: progress.imported })}</p>
        </div>
      )}
      {outcome && (
        <div className={`notice ${outcome.imported ? "warning" : "error"}`} data-testid="import-summary" role="status">
          <b>{t("import.summary", { imported: outcome.imported, total: rows.length, failed: outcome.failures.length })}</b>
          {outcome.stoppedAt !== null && <p>{t("import.stopped_at", { row: outcome.stoppedAt, error: errorText(outcome.error) })}</p>}
          {outcome.failures.length > 0 && (
            <ul className="failures">
              {outcome.failures.map((f, i) => (
                <li key={`${f.row}-${i}`}>{f.reason}</li>
              ))}
            </ul>
          )}
        </div>
      )}
      <div className="dialog-actions">
        <button disabled={importing} onClick={close}>{outcome && !outcome.stoppedAt ? t("common.close") : t("common.cancel")}</button>
        {fileName && !(outcome && outcome.stoppedAt === null) && (
          <button className="primary" data-testid="import-start" disabled={importing} onClick={() => void start()}>
            {importing ? t("import.importing") : t("import.start", { count: rows.length })}
          </button>
        )}
      </div>
    </Dialog>
  );
}

export default BatchImportModal;
