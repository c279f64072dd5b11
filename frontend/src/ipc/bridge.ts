// The front end reaches the back end only through this bridge: named commands with an
// argument record, answered by a reply or a rejection, and named events with a payload.
//
// Transports:
// - the desktop window: the window shell's script message handler `brindlecrest` takes frame
//   texts, and the shell hands frames back by calling `window.__brindlecrestReceive(text)`;
// - the headless bridge: a WebSocket on `/bridge` of the page's own origin, with the
//   per-launch secret the shell put in the address fragment (`#token=...`);
// - the in-page mock of the back end, for unit tests and design work only.
//
// Frames, one JSON text each:
//   out  {"kind":"invoke","id":7,"cmd":"get_profile","args":{"profileId":"a"}}
//   in   {"kind":"reply","id":7,"ok":true,"data":...} | {"kind":"reply","id":7,"ok":false,"error":...}
//        {"kind":"event","event":"profile:status-changed","payload":...}
//        {"kind":"error","message":"..."}

import { HeadlessConnection } from "./connection";
import { BridgeUnreachable } from "./errors";

export type UnlistenFn = () => void;
export interface BridgeEvent<T> {
  event: string;
  payload: T;
}
type Handler = (event: BridgeEvent<unknown>) => void;

export type TransportKind = "desktop" | "headless" | "mock";

export interface Transport {
  readonly kind: TransportKind;
  // Resolves with the reply; rejects with the back end's error value, or with an Error when
  // the bridge itself failed.
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: Handler): Promise<UnlistenFn>;
  emit(event: string, payload: unknown): Promise<void>;
}

// Local listeners by event name; events from the back end and from the page reach them alike.
export class EventHub {
  private readonly listeners = new Map<string, Set<Handler>>();

  add(event: string, handler: Handler): UnlistenFn {
    let set = this.listeners.get(event);
    if (!set) this.listeners.set(event, (set = new Set()));
    set.add(handler);
    return () => {
      set.delete(handler);
    };
  }

  dispatch(event: string, payload: unknown): void {
    for (const handler of [...(this.listeners.get(event) ?? [])]) {
      try {
        handler({ event, payload });
      } catch (error) {
        console.error(`Event listener for "${event}" failed:`, error);
      }
    }
  }
}

interface Pending {
  resolve: (value: unknown) => void;
  reject: (reason: unknown) => void;
}

// The frame protocol over any channel that carries texts.
export class FrameTransport implements Transport {
  private nextId = 1;
  private readonly pending = new Map<number, Pending>();
  private readonly hub = new EventHub();
  private closedReason: string | null = null;

  constructor(
    readonly kind: TransportKind,
    private readonly send: (frame: string) => void,
  ) {}

  invoke(command: string, args?: Record<string, unknown>): Promise<unknown> {
    if (this.closedReason) return Promise.reject(new BridgeUnreachable(this.closedReason));
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject });
      try {
        this.send(JSON.stringify({ kind: "invoke", id, cmd: command, args: args ?? {} }));
      } catch (error) {
        this.pending.delete(id);
        reject(error instanceof Error ? error : new Error(String(error)));
      }
    });
  }

  listen(event: string, handler: Handler): Promise<UnlistenFn> {
    return Promise.resolve(this.hub.add(event, handler));
  }

  emit(event: string, payload: unknown): Promise<void> {
    this.hub.dispatch(event, payload);
    return Promise.resolve();
  }

  receive(text: string): void {
    let frame: { kind?: unknown; id?: unknown; ok?: unknown; data?: unknown; error?: unknown; event?: unknown; payload?: unknown; message?: unknown };
    try {
      frame = JSON.parse(text) as typeof frame;
    } catch {
      console.error("The back end sent a frame that does not read");
      return;
    }
    if (frame.kind === "reply" && typeof frame.id === "number") {
      const waiting = this.pending.get(frame.id);
      if (!waiting) return;
      this.pending.delete(frame.id);
      if (frame.ok === true) waiting.resolve(frame.data ?? null);
      else waiting.reject(frame.error ?? null);
    } else if (frame.kind === "event" && typeof frame.event === "string") {
      this.hub.dispatch(frame.event, frame.payload);
    } else if (frame.kind === "error") {
      console.error("The back end refused a frame:", String(frame.message ?? ""));
    }
  }

  // Every call still waiting fails; later calls go out as usual (the connection was made again).
  interrupt(reason: string): void {
    for (const waiting of this.pending.values()) waiting.reject(new BridgeUnreachable(reason));
    this.pending.clear();
  }

  // Every call still waiting fails, and so does every later one.
  close(reason: string): void {
    if (this.closedReason) return;
    this.closedReason = reason;
    for (const waiting of this.pending.values()) waiting.reject(new BridgeUnreachable(reason));
    this.pending.clear();
  }
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { brindlecrest?: { postMessage: (frame: string) => void } } };
    __brindlecrestReceive?: (frame: string) => void;
    __brindlecrestBridge?: Transport & { isMock?: boolean };
    __brindlecrestEarlySocket?: WebSocket;
  }
}

const TOKEN_KEY = "brindlecrest_bridge_token";

// The secret of the headless bridge: from the address fragment the shell opened, kept for
// reloads in this tab only, and taken out of the visible address.
export function headlessToken(): string | null {
  if (typeof window === "undefined") return null;
  const match = /(?:^#|&)token=([^&]+)/.exec(window.location.hash);
  if (match?.[1]) {
    const token = decodeURIComponent(match[1]);
    try {
      sessionStorage.setItem(TOKEN_KEY, token);
      history.replaceState(null, "", window.location.pathname + window.location.search);
    } catch {
      // Without storage a reload needs the address again; the secret still works now.
    }
    return token;
  }
  try {
    return sessionStorage.getItem(TOKEN_KEY);
  } catch {
    return null;
  }
}

function desktopTransport(): FrameTransport | null {
  const handler = window.webkit?.messageHandlers?.brindlecrest;
  if (!handler) return null;
  const transport = new FrameTransport("desktop", (frame) => handler.postMessage(frame));
  window.__brindlecrestReceive = (frame) => transport.receive(frame);
  return transport;
}

// The socket that the page's inline script opened for this address while the scripts loaded;
// nothing when there is none, or it is closed already. Before it is asked anything the back end
// sends only events, which would find no listener this early either way.
function takeEarlySocket(url: string): WebSocket | null {
  const early = window.__brindlecrestEarlySocket;
  delete window.__brindlecrestEarlySocket;
  if (!early) return null;
  if (early.url === new URL(url).href && early.readyState <= WebSocket.OPEN) return early;
  early.close();
  return null;
}

const reconnectedListeners = new Set<() => void>();
// Told each time the headless bridge connects again after the connection was lost.
export function onReconnected(fn: () => void): UnlistenFn {
  reconnectedListeners.add(fn);
  return () => {
    reconnectedListeners.delete(fn);
  };
}

// A socket that is lost is opened again with the same secret; see connection.ts. A back end that
// started again prints a new secret: pasted into the open tab's address, only the fragment
// changes and the page does not load again, so the new secret is taken from there at once.
function headlessTransport(token: string): FrameTransport {
  const scheme = window.location.protocol === "https:" ? "wss:" : "ws:";
  let secret = token;
  const url = () => `${scheme}//${window.location.host}/bridge?token=${encodeURIComponent(secret)}`;
  const connection = new HeadlessConnection({
    open: () => new WebSocket(url()),
    first: takeEarlySocket(url()),
    reconnected: () => {
      for (const fn of [...reconnectedListeners]) fn();
    },
  });
  window.addEventListener?.("hashchange", () => {
    if (!/(?:^#|&)token=/.test(window.location.hash)) return;
    const next = headlessToken();
    if (!next || next === secret) return;
    secret = next;
    connection.restart();
  });
  return connection.transport;
}

let active: Transport | null = null;

export function installTransport(transport: Transport): void {
  active = transport;
}

export function transportKind(): TransportKind | null {
  return active?.kind ?? null;
}

// Without the desktop window or the headless bridge, the page runs on the mock (which says so).
export function needsMock(): boolean {
  return !active || active.kind === "mock";
}

// Picks the desktop window's handler, else the headless bridge; leaves the choice to the mock
// loader when neither is there.
export function connectBridge(): Transport | null {
  if (typeof window === "undefined") return null;
  const given = window.__brindlecrestBridge;
  if (given && !given.isMock) {
    active = given;
    return given;
  }
  const desktop = desktopTransport();
  if (desktop) {
    active = desktop;
    return desktop;
  }
  const token = headlessToken();
  if (token) {
    active = headlessTransport(token);
    return active;
  }
  // A page that opened without a secret runs on the mock, or says it is not connected when the
  // program served it; a secret given later loads it again.
  window.addEventListener?.("hashchange", () => {
    if (/(?:^#|&)token=/.test(window.location.hash) && headlessToken()) window.location.reload();
  });
  return null;
}

let unconnected = false;

// Whether the page came from the running program but holds no secret (a new tab on its address,
// say): it then shows how to reach the program and no stand-in data. The bridge's path answers a
// plain request with "426" under the program's name; a file server or the tests' does not.
export async function servedWithoutSecret(fetcher: typeof fetch = fetch): Promise<boolean> {
  if (typeof window === "undefined" || !/^https?:$/.test(window.location.protocol)) return false;
  try {
    const reply = await fetcher(new URL("/bridge", window.location.href).href, { cache: "no-store" });
    unconnected = reply.status === 426 && reply.headers.get("server") === "Brindlecrest";
  } catch {
    unconnected = false;
  }
  return unconnected;
}

export function isUnconnected(): boolean {
  return unconnected;
}

function requireTransport(): Transport {
  if (!active) throw new BridgeUnreachable("The bridge to Brindlecrest is not connected");
  return active;
}

export function invoke(command: string, args?: Record<string, unknown>): Promise<unknown> {
  try {
    return requireTransport().invoke(command, args);
  } catch (error) {
    return Promise.reject(error);
  }
}

// The desktop has one window; a window label is accepted for the bindings' shape.
export function listen<T>(event: string, handler: (event: BridgeEvent<T>) => void, _window?: string): Promise<UnlistenFn> {
  try {
    return requireTransport().listen(event, handler as Handler);
  } catch (error) {
    return Promise.reject(error);
  }
}

export async function once<T>(event: string, handler: (event: BridgeEvent<T>) => void, window?: string): Promise<UnlistenFn> {
  let unlisten: UnlistenFn = () => {};
  let done = false;
  unlisten = await listen<T>(
    event,
    (e) => {
      if (done) return;
      done = true;
      unlisten();
      handler(e);
    },
    window,
  );
  return unlisten;
}

export function emit(event: string, payload: unknown, _window?: string): Promise<void> {
  try {
    return requireTransport().emit(event, payload);
  } catch (error) {
    return Promise.reject(error);
  }
}
