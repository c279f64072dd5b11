// Console lines go to the back end's log. Only text leaves the page: a logged object can
// hold anything (a proxy password, a session token), so it is named by its kind, never
// written out; and secrets inside texts are masked.

export const MAX_LINES = 1000;
export const FLUSH_MS = 2000;

const LEVELS = { error: "ERROR", warn: "WARN", info: "INFO", log: "LOG" } as const;
type Level = keyof typeof LEVELS;

const SECRET_KEYS =
  "password|passwd|pwd|secret|token|api[_-]?key|apikey|authorization|access[_-]?token|refresh[_-]?token|session[_-]?token|client[_-]?secret|cookie";
// A value already masked as a bearer credential is left as it is.
const KEY_VALUE = new RegExp(`((?:${SECRET_KEYS})["']?\\s*[:=]\\s*["']?)(?!(?:Bearer|Basic) \\*\\*\\*)([^\\s"'&,;}]+)`, "gi");
const BEARER = /\b(Bearer|Basic)\s+[A-Za-z0-9._~+/=-]+/gi;
const URL_CREDENTIALS = /(\b[a-z][a-z0-9+.-]*:\/\/)([^\s/@:]+):([^\s/@]+)@/gi;

export function maskSecrets(text: string): string {
  return text
    .replace(URL_CREDENTIALS, "$1$2:***@")
    .replace(BEARER, "$1 ***")
    .replace(KEY_VALUE, "$1***");
}

function describeArgument(arg: unknown): string {
  if (typeof arg === "string") return arg;
  if (typeof arg === "number" || typeof arg === "boolean" || typeof arg === "bigint") return String(arg);
  if (arg === null) return "null";
  if (arg === undefined) return "undefined";
  if (arg instanceof Error) return arg.stack || `${arg.name}: ${arg.message}`;
  if (Array.isArray(arg)) return `[array of ${arg.length}]`;
  if (typeof arg === "function") return "[function]";
  const name = (arg as { constructor?: { name?: string } }).constructor?.name;
  return `[object ${name || "Object"}]`;
}

export function formatLine(level: Level, args: readonly unknown[], at: Date): string {
  const text = args.map(describeArgument).join(" ");
  return `[${at.toISOString()}] [${LEVELS[level]}] ${maskSecrets(text)}`;
}

export interface CaptureOptions {
  console: Pick<Console, Level>;
  send: (lines: string[]) => Promise<unknown>;
  now?: () => Date;
  setInterval?: (fn: () => void, ms: number) => unknown;
  clearInterval?: (handle: unknown) => void;
}

export interface ConsoleCapture {
  flush: () => void;
  // The last lines captured, sent or not (the log viewer's diagnostic quotes them).
  recent: () => readonly string[];
  pending: () => readonly string[];
  stop: () => void;
}

export function startConsoleCapture(options: CaptureOptions): ConsoleCapture {
  const target = options.console;
  const now = options.now ?? (() => new Date());
  const setI = options.setInterval ?? ((fn, ms) => setInterval(fn, ms));
  const clearI = options.clearInterval ?? ((h) => clearInterval(h as ReturnType<typeof setInterval>));
  let buffer: string[] = [];
  let recent: string[] = [];
  const originals = {} as Record<Level, Console[Level]>;

  const flush = () => {
    if (buffer.length === 0) return;
    const lines = buffer;
    buffer = [];
    // A failed send loses those lines; logging the failure here would loop.
    options.send(lines).catch(() => {});
  };

  for (const level of Object.keys(LEVELS) as Level[]) {
    const original = target[level];
    originals[level] = original;
    target[level] = (...args: unknown[]) => {
      original.apply(target, args);
      const line = formatLine(level, args, now());
      buffer.push(line);
      recent.push(line);
      if (recent.length > RECENT_LINES) recent = recent.slice(-RECENT_LINES);
      if (buffer.length > MAX_LINES) buffer.splice(0, buffer.length - MAX_LINES);
      if (level === "error") flush();
    };
  }
  const timer = setI(flush, FLUSH_MS);

  const capture: ConsoleCapture = {
    flush,
    recent: () => recent,
    pending: () => buffer,
    stop: () => {
      clearI(timer);
      for (const level of Object.keys(LEVELS) as Level[]) target[level] = originals[level];
      if (current === capture) current = null;
    },
  };
  current = capture;
  return capture;
}

const RECENT_LINES = 50;
let current: ConsoleCapture | null = null;

// The page's console capture's last lines; none before it starts.
export function recentConsoleLines(): readonly string[] {
  return current?.recent() ?? [];
}

// Uncaught errors and unhandled rejections are logged as errors (and so sent at once).
export function captureUncaught(win: Window, log: Pick<Console, "error">): void {
  win.addEventListener("error", (e) => log.error("Uncaught error:", e.error ?? e.message));
  win.addEventListener("unhandledrejection", (e) => log.error("Unhandled promise rejection:", e.reason));
}
