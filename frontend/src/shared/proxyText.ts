// Proxies read out of the free text users paste (one proxy, or a list), and written back in the
// address and colon forms.

export type ProxyProtocol = "socks5" | "http" | "https";
export const PROXY_PROTOCOLS: readonly ProxyProtocol[] = ["socks5", "http", "https"];

export interface ProxyValue {
  protocol: ProxyProtocol;
  host: string;
  port: number;
  username: string | null;
  password: string | null;
}

// What is refused rather than read as something else: SOCKS4 (another handshake than SOCKS5: a
// SOCKS4-only server refuses a SOCKS5 client), a scheme that is no proxy protocol, and a port
// that is not one (a default port in its place would be a proxy the user never named). `detail`
// holds the scheme or the port as written.
export type ProxyReadFailure = "socks4" | "scheme" | "port";
export type ProxyRead = { ok: true; proxy: ProxyValue } | { ok: false; reason: ProxyReadFailure; detail?: string } | null;

const SCHEME = /^([a-z0-9]+):\/\//i;
const WORD_SPLIT = /[\s,;|]+/;
const FREE_ADDRESS = /(\d{1,3}(?:\.\d{1,3}){3}|(?:[a-z0-9-]+\.)+[a-z]{2,}):(\d{2,5})(?!\d)/i;

export function defaultPort(protocol: string): number {
  return protocol === "socks5" ? 1080 : 8080;
}

// A port field's text: empty takes the protocol's default; anything else must be a port.
export function portOfField(text: string): { ok: true; port: number | null } | { ok: false } {
  const trimmed = text.trim();
  if (!trimmed) return { ok: true, port: null };
  const port = validPort(trimmed);
  return port === null ? { ok: false } : { ok: true, port };
}

function validPort(text: string): number | null {
  if (!/^\d+$/.test(text)) return null;
  const n = Number(text);
  return n >= 1 && n <= 65535 ? n : null;
}

const orNull = (s: string | undefined): string | null => (s ? s : null);

function hostLike(host: string): boolean {
  return host.includes(".") || host.toLowerCase() === "localhost";
}

type Found = Omit<ProxyValue, "protocol">;

// The forms of one line, in order; the first that yields a host and a valid port wins.
function readLine(line: string): Found | null {
  const at = line.lastIndexOf("@");
  if (at >= 0) {
    const userinfo = line.slice(0, at);
    const colon = userinfo.indexOf(":");
    const user = colon >= 0 ? userinfo.slice(0, colon) : userinfo;
    const password = colon >= 0 ? userinfo.slice(colon + 1) : "";
    const address = line.slice(at + 1).trim().split(/\s/)[0] ?? "";
    const parts = address.split(":");
    const port = parts.length === 2 ? validPort(parts[1] ?? "") : null;
    if (parts[0] && port) return { host: parts[0], port, username: orNull(user), password: orNull(password) };
  }
  const firstWord = line.split(/\s+/)[0] ?? "";
  const parts = firstWord.split(":");
  if (parts.length === 4) {
    const port = validPort(parts[1] ?? "");
    if (parts[0] && port) return { host: parts[0], port, username: orNull(parts[2]), password: orNull(parts[3]) };
  }
  if (parts.length === 2) {
    const port = validPort(parts[1] ?? "");
    if (parts[0] && port) return { host: parts[0], port, username: null, password: null };
  }
  const words = line.split(/\s+/);
  if (words.length >= 2 && hostLike(words[0] ?? "")) {
    const port = validPort(words[1] ?? "");
    if (port) return { host: words[0] ?? "", port, username: null, password: null };
  }
  const free = FREE_ADDRESS.exec(line);
  if (free) {
    const port = validPort(free[2] ?? "");
    if (port) return { host: free[1] ?? "", port, username: null, password: null };
  }
  return null;
}

// One proxy out of a pasted text, or null when there is none in it.
export function readProxy(text: string, fallback: ProxyProtocol = "socks5"): ProxyRead {
  const trimmed = text.trim();
  if (!trimmed) return null;
  let protocol: ProxyProtocol = fallback;
  const scheme = SCHEME.exec(trimmed);
  if (scheme) {
    const s = (scheme[1] ?? "").toLowerCase();
    if (s === "socks4") return { ok: false, reason: "socks4" };
    if (s !== "socks5" && s !== "http" && s !== "https") return { ok: false, reason: "scheme", detail: scheme[1] ?? "" };
    protocol = s;
  }
  const lines = trimmed
    .split(/\r?\n/)
    .map((l) => l.trim())
    .filter((l) => l.length > 0);
  if (!scheme) {
    const word = lines
      .flatMap((l) => l.split(WORD_SPLIT))
      .map((w) => w.toLowerCase())
      .find((w) => w === "socks5" || w === "socks4" || w === "https" || w === "http");
    if (word === "socks4") return { ok: false, reason: "socks4" };
    if (word) protocol = word as ProxyProtocol;
  }
  for (const raw of lines) {
    const line = raw.replace(SCHEME, "").trim();
    if (line.startsWith("#") || line.startsWith("//")) continue;
    const found = readLine(line);
    if (found) return { ok: true, proxy: { protocol, ...found } };
  }
  const firstLine = lines.map((l) => l.replace(SCHEME, "").trim()).find((l) => !l.startsWith("#") && !l.startsWith("//")) ?? "";
  // A host written with a port that is none is refused; a host alone takes the default port.
  const word = (firstLine.slice(firstLine.lastIndexOf("@") + 1).trim().split(/\s+/)[0] ?? "").split(":");
  const first = word[0] ?? "";
  if (!hostLike(first)) return null;
  if (word.length > 1) return { ok: false, reason: "port", detail: word[1] ?? "" };
  return { ok: true, proxy: { protocol, host: first, port: defaultPort(protocol), username: null, password: null } };
}

export interface ListedProxy {
  proxy: ProxyValue;
  // protocol://host:port, as the list shows it.
  raw: string;
  // The address form with the credentials as written, for copying.
  address: string;
}
// Why a line of a list was not taken: one of the single reader's refusals, a line that names no
// proxy at all, or a host that is no host name or address.
export type ListRefusal = ProxyReadFailure | "unreadable" | "host";
export interface RefusedLine {
  line: string;
  reason: ListRefusal;
  detail?: string;
}
export interface ProxyList {
  proxies: ListedProxy[];
  // Every line that holds something but was not taken, with the reason.
  refused: RefusedLine[];
}

const PROTOCOL_WORDS: Record<string, ProxyProtocol | "socks4"> = { socks5: "socks5", socks4: "socks4", https: "https", http: "http" };
const LOG_DATE = /^\d{2}-[a-z]{3}-\d{4}/i;

// Every proxy of a pasted list (a bulk test or an import into the library), each once.
export function readProxyList(text: string): ProxyList {
  const lines = text
    .split(/\r?\n/)
    .map((l) => l.trim())
    .filter((l) => l && !l.startsWith("#") && !l.startsWith("//"));
  const out: ProxyList = { proxies: [], refused: [] };
  const seen = new Set<string>();
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i] ?? "";
    if (line.startsWith("[") || line.includes("ago)")) continue;
    if (PROTOCOL_WORDS[line.toLowerCase()]) continue;
    const next = PROTOCOL_WORDS[(lines[i + 1] ?? "").toLowerCase()];
    if (next === "socks4") {
      out.refused.push({ line, reason: "socks4" });
      continue;
    }
    const read = readProxy(line, next ?? "socks5");
    if (!read) {
      if (!LOG_DATE.test(line)) out.refused.push({ line, reason: "unreadable" });
      continue;
    }
    if (!read.ok) {
      out.refused.push(read.detail !== undefined ? { line, reason: read.reason, detail: read.detail } : { line, reason: read.reason });
      continue;
    }
    const { proxy } = read;
    const key = `${proxy.host.toLowerCase()}:${proxy.port}`;
    if (LOG_DATE.test(proxy.host) || seen.has(key)) continue;
    if (!hostLike(proxy.host)) {
      out.refused.push({ line, reason: "host", detail: proxy.host });
      continue;
    }
    seen.add(key);
    out.proxies.push({ proxy, raw: `${proxy.protocol}://${proxy.host}:${proxy.port}`, address: proxyAddress(proxy) });
  }
  return out;
}

interface Writable {
  protocol: string;
  host: string;
  port: number;
  username?: string | null;
  password?: string | null;
}

// protocol://[user[:password]@]host:port, for copying.
export function proxyAddress(p: Writable): string {
  let auth = "";
  if (p.username) auth = p.password ? `${p.username}:${p.password}@` : `${p.username}@`;
  return `${p.protocol.toLowerCase()}://${auth}${p.host}:${p.port}`;
}

// host:port[:user[:password]]; "DIRECT" for no proxy.
export function proxyColonForm(p: Writable | null | undefined): string {
  if (!p || !p.host.trim()) return "DIRECT";
  let out = `${p.host}:${p.port}`;
  if (p.username) out += p.password ? `:${p.username}:${p.password}` : `:${p.username}`;
  return out;
}

export type LatencyClass = "good" | "fair" | "slow";
export function latencyClass(ms: number): LatencyClass {
  return ms < 300 ? "good" : ms < 800 ? "fair" : "slow";
}

export const PASSWORD_MASK = "••••";

// The text as written, with the password of the proxy it names hidden.
export function maskProxyText(text: string): string {
  const read = readProxy(text, "http");
  const password = read && read.ok ? read.proxy.password : null;
  if (!password) return text;
  const at = text.lastIndexOf(password);
  return at < 0 ? text : text.slice(0, at) + PASSWORD_MASK + text.slice(at + password.length);
}

// A proxy as the profile and proxy forms hold it while it is typed.
export interface FormProxy {
  protocol: ProxyProtocol;
  host: string;
  port: string; // as typed; empty takes the protocol's default
  username: string;
  password: string;
  // The back end holds a password for it; `password` is then its mask until changed.
  hasStoredPassword: boolean;
}

export const EMPTY_PROXY: FormProxy = { protocol: "socks5", host: "", port: "", username: "", password: "", hasStoredPassword: false };

// The proxy fields of the proxies screen, which the profile form shows too.
export interface ProxyEditorProps {
  value: FormProxy;
  onChange: (p: FormProxy) => void;
  hostError?: string | null;
}
