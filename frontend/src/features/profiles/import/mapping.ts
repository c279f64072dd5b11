// Spreadsheets into profiles: the CSV reader, the column guess, the rows sent to the back end
// and the import in steps with its outcome per row.

import type { AppErrorDto, ImportProfileDto, ImportSummary, Result } from "../../../bindings";
import { maskProxyText } from "../../../shared/proxyText";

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

// Why a file's bytes are no CSV table, or null: a table is text (no NUL bytes, hardly any other
// control characters), so a picture or an archive renamed to .csv is refused instead of read as
// rows of noise.
export function notText(bytes: Uint8Array): boolean {
  let controls = 0;
  for (const b of bytes) {
    if (b === 0) return true;
    if (b < 0x20 && b !== 0x09 && b !== 0x0a && b !== 0x0d && b !== 0x0c) controls++;
  }
  return controls > Math.max(2, bytes.length / 1000);
}

// Column names are short, readable texts; a first line that is not one is no header.
const MAX_COLUMN_NAME = 200;
function headerProblem(header: readonly string[]): string | null {
  if (header.some((c) => c.length > MAX_COLUMN_NAME)) return "The first line is no row of column names.";
  return null;
}

// The rows of a CSV file's bytes; a CsvError when they are not a text table.
export function parseCsvFile(bytes: Uint8Array): Row[] {
  if (notText(bytes)) throw new CsvError("This file is not text, so it cannot be a CSV table.");
  return parseCsv(new TextDecoder().decode(bytes));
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
  const problem = headerProblem(header);
  if (problem) throw new CsvError(problem);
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
  // The columns an export writes beside those: the system, the notes, the start address.
  osCol: string;
  notesCol: string;
  startUrlCol: string;
}
export const EMPTY_MAPPING: Mapping = { nameCol: "", groupCol: "", proxyCol: "", uaCol: "", cookieCol: "", tagsCol: "", osCol: "", notesCol: "", startUrlCol: "" };

// A keyword written "=os" matches a column of exactly that name only ("host" holds "os").
const KEYWORDS: Record<keyof Mapping, readonly string[]> = {
  nameCol: ["name", "profile", "profile_name", "acc", "account", "username", "id"],
  groupCol: ["group", "category", "folder", "workspace", "team"],
  proxyCol: ["proxy", "ip", "socks", "http", "host"],
  uaCol: ["useragent", "user_agent", "ua", "agent"],
  cookieCol: ["cookie", "cookies", "session", "token"],
  tagsCol: ["tags", "tag", "labels"],
  osCol: ["os_platform", "platform", "operating system", "=os", "=system"],
  notesCol: ["notes", "note", "comment", "description", "remark"],
  startUrlCol: ["start_url", "start url", "starturl", "start address", "start_page", "homepage", "=url"],
};

export function guessMapping(columns: readonly string[]): Mapping {
  const lower = columns.map((c) => c.trim().toLowerCase());
  const find = (field: keyof Mapping): string => {
    for (const k of KEYWORDS[field]) {
      const exact = k.startsWith("=") ? k.slice(1) : null;
      const i = lower.findIndex((c) => (exact !== null ? c === exact : c === k || c.includes(k)));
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

// The name a row is created with: its cell, or one made from its number.
const rowName = (row: Row, m: Mapping, i: number): string => cell(row, m.nameCol) ?? `Imported_Acc_${i + 1}`;

export function importRows(rows: readonly Row[], m: Mapping): ImportProfileDto[] {
  return rows.map((row, i) => ({
    name: rowName(row, m, i),
    group_name: cell(row, m.groupCol),
    proxy_str: cell(row, m.proxyCol),
    user_agent: cell(row, m.uaCol),
    cookie_json: cell(row, m.cookieCol),
    tags: cell(row, m.tagsCol),
    os_platform: cell(row, m.osCol),
    notes: cell(row, m.notesCol),
    start_url: cell(row, m.startUrlCol),
  }));
}

export interface PreviewRow {
  n: number;
  name: string;
  group: string;
  proxy: string;
  ua: string;
}

// As many as the preview's title says; each named as it will be created.
export const PREVIEW_ROWS = 3;

export function previewRows(rows: readonly Row[], m: Mapping): PreviewRow[] {
  return rows.slice(0, PREVIEW_ROWS).map((row, i) => ({
    n: i + 1,
    name: rowName(row, m, i),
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

// One failed row of a call: `row` is the back end's row within the call (from 1), which its
// message opens with as "Row <row>"; both are said again in the whole file's numbering.
export function failureOf(message: string, row: number | undefined, offset: number, count: number): ImportFailure {
  if (row === undefined || !Number.isInteger(row) || row < 1 || row > count) return { row: offset + 1, reason: message };
  const own = `Row ${row}`;
  const reason = message.startsWith(own) ? `Row ${offset + row}${message.slice(own.length)}` : message;
  return { row: offset + row, reason };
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
    r.data.error_messages.forEach((message, i) => out.failures.push(failureOf(message, r.data.failed_rows[i], offset, part.length)));
    progress(offset + part.length, out.imported);
  }
  return out;
}
