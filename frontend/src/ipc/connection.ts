// The headless bridge's socket over time: a back end that stops answering, or a connection the
// back end or the network dropped, is noticed (no frame for a while, or the socket's close), said
// on screen, and connected again when the back end answers; the listeners stay, and the screens
// fetch what they show again.

import { createStore, type StoreApi } from "zustand/vanilla";

import { FrameTransport } from "./bridge";
import { BridgeUnreachable } from "./errors";

export type ConnectionState = "connecting" | "connected" | "lost";
export interface ConnectionView {
  state: ConnectionState;
  // Tries since the connection was lost; the time it was lost.
  attempts: number;
  lostAt: number | null;
}

// The window's transport never loses its back end: the store stays "connected" there.
export const connectionStore: StoreApi<ConnectionView> = createStore<ConnectionView>(() => ({ state: "connected", attempts: 0, lostAt: null }));

export const LOST_TEXT = "The connection to Brindlecrest was lost";

// Ticks come every half second; this much silence means the back end no longer answers.
export const WATCH_MS = 2000;
export const SILENT_PROBE_MS = 6000;
export const SILENT_LOST_MS = 12000;
// The back end drops a page that sent nothing for minutes: something is sent before that.
export const KEEPALIVE_MS = 60000;
export const CONNECT_TIMEOUT_MS = 5000;
export const BACKOFF_MS = [500, 1000, 2000, 4000, 5000] as const;

const OPEN = 1;
// A socket that is no longer ours says nothing more.
const DEAD: SocketLike = { readyState: 3, send: () => {}, close: () => {}, addEventListener: () => {} };

export interface SocketLike {
  readonly readyState: number;
  send(frame: string): void;
  close(): void;
  addEventListener(type: "open" | "message" | "close" | "error", fn: (e: { data?: unknown }) => void): void;
}

export interface ConnectionDeps {
  // A new socket to the bridge, with the same secret.
  open: () => SocketLike;
  // The socket the page opened while its scripts loaded, if any.
  first?: SocketLike | null;
  store?: StoreApi<ConnectionView>;
  now?: () => number;
  setTimeout?: (fn: () => void, ms: number) => unknown;
  clearTimeout?: (handle: unknown) => void;
  setInterval?: (fn: () => void, ms: number) => unknown;
  // Told each time the connection comes back after it was lost.
  reconnected?: () => void;
}

export class HeadlessConnection {
  readonly transport: FrameTransport;
  private socket: SocketLike;
  private readonly queued: string[] = [];
  private opened = false;
  // Set by a restart, so that the screens fetch again even if no connection was made before it.
  private restarted = false;
  private lastReceived: number;
  private lastSent: number;
  private retry: unknown = null;
  private connectTimer: unknown = null;
  private readonly store: StoreApi<ConnectionView>;
  private readonly now: () => number;
  private readonly setT: (fn: () => void, ms: number) => unknown;
  private readonly clearT: (handle: unknown) => void;

  constructor(private readonly deps: ConnectionDeps) {
    this.store = deps.store ?? connectionStore;
    this.now = deps.now ?? (() => Date.now());
    this.setT = deps.setTimeout ?? ((fn, ms) => setTimeout(fn, ms));
    this.clearT = deps.clearTimeout ?? ((h) => clearTimeout(h as ReturnType<typeof setTimeout>));
    this.lastReceived = this.lastSent = this.now();
    this.transport = new FrameTransport("headless", (frame) => this.send(frame));
    this.store.setState({ state: "connecting", attempts: 0, lostAt: null });
    this.socket = this.attach(deps.first ?? deps.open());
    (deps.setInterval ?? ((fn, ms) => setInterval(fn, ms)))(() => this.watch(), WATCH_MS);
  }

  private send(frame: string): void {
    if (this.socket.readyState === OPEN) {
      this.socket.send(frame);
      this.lastSent = this.now();
    } else if (!this.opened) {
      // The first connection is still being made: the calls wait for it.
      this.queued.push(frame);
    } else {
      throw new BridgeUnreachable(LOST_TEXT);
    }
  }

  private attach(socket: SocketLike): SocketLike {
    const mine = () => socket === this.socket;
    const opened = () => {
      this.clearConnectTimer();
      const again = this.opened || this.restarted;
      this.opened = true;
      this.restarted = false;
      this.lastReceived = this.lastSent = this.now();
      for (const frame of this.queued.splice(0)) socket.send(frame);
      this.store.setState({ state: "connected", attempts: 0, lostAt: null });
      if (again) this.deps.reconnected?.();
    };
    socket.addEventListener("open", () => {
      if (mine()) opened();
    });
    socket.addEventListener("message", (e) => {
      if (!mine()) return;
      this.lastReceived = this.now();
      if (typeof e.data === "string") this.transport.receive(e.data);
    });
    socket.addEventListener("close", () => {
      if (mine()) this.lost();
    });
    // The page's early socket may have opened before it was handed over.
    if (socket.readyState === OPEN) queueMicrotask(() => mine() && opened());
    return socket;
  }

  private clearConnectTimer(): void {
    if (this.connectTimer !== null) this.clearT(this.connectTimer);
    this.connectTimer = null;
  }

  // Every waiting call fails; the next try is due after a pause that grows.
  private lost(): void {
    this.clearConnectTimer();
    const dead = this.socket;
    this.socket = DEAD;
    try {
      dead.close();
    } catch {
      // Already closed.
    }
    this.transport.interrupt(LOST_TEXT);
    // A page that never connected has nothing shown to be stale: it keeps trying all the same.
    const s = this.store.getState();
    const attempts = s.state === "lost" ? s.attempts + 1 : 1;
    this.store.setState({ state: "lost", attempts, lostAt: s.lostAt ?? this.now() });
    if (this.retry !== null) return;
    const pause = BACKOFF_MS[Math.min(attempts - 1, BACKOFF_MS.length - 1)] ?? 5000;
    this.retry = this.setT(() => {
      this.retry = null;
      this.reconnect();
    }, pause);
  }

  // A new secret: the socket opened with the old one is dropped and a new one made at once,
  // whatever pause a lost connection was waiting out.
  restart(): void {
    if (this.retry !== null) this.clearT(this.retry);
    this.retry = null;
    this.clearConnectTimer();
    const old = this.socket;
    this.socket = DEAD;
    try {
      old.close();
    } catch {
      // Already closed.
    }
    this.queued.length = 0;
    this.restarted = true;
    this.transport.interrupt(LOST_TEXT);
    if (this.store.getState().state === "connected") this.store.setState({ state: "connecting", attempts: 0, lostAt: null });
    this.reconnect();
  }

  private reconnect(): void {
    let socket: SocketLike;
    try {
      socket = this.deps.open();
    } catch {
      this.lost();
      return;
    }
    this.socket = this.attach(socket);
    this.connectTimer = this.setT(() => {
      this.connectTimer = null;
      if (socket === this.socket && socket.readyState !== OPEN) this.lost();
    }, CONNECT_TIMEOUT_MS);
  }

  private watch(): void {
    if (this.store.getState().state !== "connected" || this.socket.readyState !== OPEN) return;
    const now = this.now();
    const silent = now - this.lastReceived;
    if (silent >= SILENT_LOST_MS) {
      this.lost();
      return;
    }
    if (silent >= SILENT_PROBE_MS || now - this.lastSent >= KEEPALIVE_MS) {
      // Any answer, a refusal included, shows the back end is there.
      this.transport.invoke("get_system_metrics").catch(() => {});
    }
  }
}

