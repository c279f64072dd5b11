// Spreadsheets into profiles: the CSV reader, the column guess, the rows sent to the back end
// and the import in steps with its outcome per row.

import type { AppErrorDto, ImportProfileDto, ImportSummary, Result } from "../bindings";
import { maskProxyText } from "../proxies/proxyText";

export type Row = Record<string, string>;

export class CsvError extends Error {}

const DELIMITERS = [",", ";", "\t", "|"] as const;

// The delimiter that splits the first lines (outside quotes) into the same, largest number of
// fields.
export function detectDelimiter(text: string): string {
  const lines = text.split(/\r?\n/).filter((l) => l.trim()).slice(0, 10);
  let best: string = ",";
  let bestScore = 0;
  for (const d of DELIMITERS) {
    const counts = lines.map((l) => {
      let n = 0;
      let quoted = false;
      for (const c of l) {
        if (c === '"') quoted = !quoted;
        else if (c === d && !quoted) n++;
      }
      return n;
    });
    const first = counts[0] ?? 0;
    if (first === 0) continue;
    const consistent = counts.filter((c) => c === first).length;
    const score = consistent * 1000 + first;
    if (score > bestScore) {
      best = d;
      bestScore = score;
    }
  }
  return best;
}

// Quoted fields may hold the delimiter, line breaks and doubled quotes.
export function parseCsv(text: string): Row[] {
  const source = text.startsWith("\uFEFF") ? text.slice(1) : text;
  const d = detectDelimiter(source);
  const records: string[][] = [];
  let field = "";
  let record: string[] = [];
  let quoted = false;
  let line = 1;
  let quoteLine = 0;
  for (let i = 0; i < source.length; i++) {
    const c = source[i];
    if (quoted) {
      if (c === '"') {
        if (source[i + 1] === '"') {
          field += '"';
          i++;
        } else quoted = false;
      } else {
        if (c === "\n") line++;
        field += c;
      }
    } else if (c === '"' && field === "") {
      quoted = true;
      quoteLine = line;
    } else if (c === d) {
      record.push(field);
      field = "";
    } else if (c === "\n" || c === "\r") {
      if (c === "\r" && source[i + 1] === "\n") i++;
      record.push(field);
      records.push(record);
      record = [];
      field = "";
      line++;
    } else field += c;
  }
  if (quoted) throw new CsvError(`Unclosed quote in the field that starts on line ${quoteLine}`);
  if (field !== "" || record.length) {
    record.push(field);
    records.push(record);
  }
  const nonEmpty = records.filter((r) => r.some((cell) => cell.trim() !== ""));
  const [header, ...data] = nonEmpty;
  if (!header) return [];
  const names = uniqueNames(header);
  return data.map((cells) => Object.fromEntries(names.map((n, i) => [n, cells[i] ?? ""])));
}

// Blank or repeated column names get a number, so no column hides another.
function uniqueNames(header: readonly string[]): string[] {
  const seen = new Map<string, number>();
  return header.map((raw, i) => {
    const base = raw.trim() || `Column ${i + 1}`;
    const n = (seen.get(base) ?? 0) + 1;
    seen.set(base, n);
    return n === 1 ? base : `${base} (${n})`;
  });
}

// The back end's table of a workbook as rows over its headers.
export function tableRows(headers: readonly string[], rows: readonly (readonly string[])[]): Row[] {
  const names = uniqueNames(headers);
  return rows.map((cells) => Object.fromEntries(names.map((n, i) => [n, cells[i] ?? ""])));
}

export interface Mapping {
  nameCol: string;
  groupCol: string;
  proxyCol: string;
  uaCol: string;
  cookieCol: string;
  tagsCol: string;
}
export const EMPTY_MAPPING: Mapping = { nameCol: "", groupCol: "", proxyCol: "", uaCol: "", cookieCol: "", tagsCol: "" };

const KEYWORDS: Record<keyof Mapping, readonly string[]> = {
  nameCol: ["name", "profile", "profile_name", "acc", "account", "username", "id"],
  groupCol: ["group", "category", "folder", "workspace", "team"],
  proxyCol: ["proxy", "ip", "socks", "http", "host"],
  uaCol: ["useragent", "user_agent", "ua", "agent"],
  cookieCol: ["cookie", "cookies", "session", "token"],
  tagsCol: ["tags", "tag", "labels"],
};

export function guessMapping(columns: readonly string[]): Mapping {
  const lower = columns.map((c) => c.trim().toLowerCase());
  const find = (field: keyof Mapping): string => {
    for (const k of KEYWORDS[field]) {
      const i = lower.findIndex((c) => c === k || c.includes(k));
      if (i >= 0) return columns[i] ?? "";
    }
    return "";
  };
  const out = { ...EMPTY_MAPPING };
  for (const field of Object.keys(KEYWORDS) as (keyof Mapping)[]) out[field] = find(field);
  if (!out.nameCol) out.nameCol = columns[0] ?? "";
  return out;
}

const cell = (row: Row, col: string): string | null => {
  if (!col) return null;
  const v = (row[col] ?? "").trim();
  return v ? v : null;
};

export function importRows(rows: readonly Row[], m: Mapping): ImportProfileDto[] {
  return rows.map((row, i) => ({
    name: cell(row, m.nameCol) ?? `Imported_Acc_${i + 1}`,
    group_name: cell(row, m.groupCol),
    proxy_str: cell(row, m.proxyCol),
    user_agent: cell(row, m.uaCol),
    cookie_json: cell(row, m.cookieCol),
    tags: cell(row, m.tagsCol),
  }));
}

export interface PreviewRow {
  n: number;
  name: string;
  group: string;
  proxy: string;
  ua: string;
}

export const PREVIEW_ROWS = 5;

export function previewRows(rows: readonly Row[], m: Mapping): PreviewRow[] {
  return rows.slice(0, PREVIEW_ROWS).map((row, i) => ({
    n: i + 1,
    name: cell(row, m.nameCol) ?? `Account_${i + 1}`,
    group: cell(row, m.groupCol) ?? "-",
    proxy: maskProxyText(cell(row, m.proxyCol) ?? "-"),
    ua: cell(row, m.uaCol) ?? "Chrome Auto",
  }));
}

export type FileKind = "csv" | "xlsx" | null;
export function fileKind(name: string): FileKind {
  const lower = name.toLowerCase();
  return lower.endsWith(".csv") ? "csv" : lower.endsWith(".xlsx") ? "xlsx" : null;
}

// The file's bytes as Base64 text, for the bridge (a JSON array of numbers is many times larger).
export function toBase64(bytes: Uint8Array): string {
  let out = "";
  const step = 0x8000;
  for (let i = 0; i < bytes.length; i += step) out += String.fromCharCode(...bytes.subarray(i, i + step));
  return btoa(out);
}

export const XLSX_LIMIT_BYTES = 25 * 1024 * 1024;

// Rows go to the back end a few at a time, so that the dialog shows how far it got and what
// failed, by the row's number in the file.
export const IMPORT_STEP = 10;

export interface ImportFailure {
  row: number;
  reason: string;
}
export interface ImportOutcome {
  imported: number;
  failures: ImportFailure[];
  // Set when a call failed as a whole: the rows from `stoppedAt` on were not imported.
  stoppedAt: number | null;
  error: unknown;
}

// "Row 3 (name): reason" as the back end numbers rows within one call.
const ROW_MESSAGE = /^Row (\d+)(?: \([^)]*\))?: ([\s\S]*)$/;

export function failureOf(message: string, offset: number, count: number): ImportFailure {
  const m = ROW_MESSAGE.exec(message);
  const n = m ? Number(m[1]) : NaN;
  if (m && n >= 1 && n <= count) return { row: offset + n, reason: message.replace(/^Row \d+/, `Row ${offset + n}`) };
  return { row: offset + 1, reason: message };
}

export async function importInSteps(
  rows: readonly ImportProfileDto[],
  send: (rows: ImportProfileDto[]) => Promise<Result<ImportSummary, AppErrorDto>>,
  progress: (done: number, imported: number) => void,
  step = IMPORT_STEP,
  from = 0,
): Promise<ImportOutcome> {
  const out: ImportOutcome = { imported: 0, failures: [], stoppedAt: null, error: null };
  for (let offset = from; offset < rows.length; offset += step) {
    const part = rows.slice(offset, offset + step);
    let r: Result<ImportSummary, AppErrorDto>;
    try {
      r = await send(part);
    } catch (error) {
      r = { status: "error", error: error as AppErrorDto };
    }
    if (r.status === "error") {
      out.stoppedAt = offset + 1;
      out.error = r.error;
      return out;
    }
    out.imported += r.data.total_imported;
    for (const message of r.data.error_messages) out.failures.push(failureOf(message, offset, part.length));
    progress(offset + part.length, out.imported);
  }
  return out;
}
