import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createStore } from "zustand/vanilla";

import { BACKOFF_MS, CONNECT_TIMEOUT_MS, HeadlessConnection, KEEPALIVE_MS, LOST_TEXT, SILENT_LOST_MS, type ConnectionView, type SocketLike } from "./connection";

class FakeSocket implements SocketLike {
  readyState = 0;
  sent: { id: number; cmd: string }[] = [];
  private readonly listeners = new Map<string, ((e: { data?: unknown }) => void)[]>();
  send(frame: string) {
    this.sent.push(JSON.parse(frame));
  }
  close() {
    if (this.readyState === 3) return;
    this.readyState = 3;
    this.fire("close");
  }
  addEventListener(type: string, fn: (e: { data?: unknown }) => void) {
    this.listeners.set(type, [...(this.listeners.get(type) ?? []), fn]);
  }
  fire(type: string, e: { data?: unknown } = {}) {
    if (type === "open") this.readyState = 1;
    for (const fn of this.listeners.get(type) ?? []) fn(e);
  }
  reply(id: number, data: unknown = null) {
    this.fire("message", { data: JSON.stringify({ kind: "reply", id, ok: true, data }) });
  }
  tick() {
    this.fire("message", { data: JSON.stringify({ kind: "event", event: "system-metrics-tick", payload: {} }) });
  }
}

function setup() {
  const sockets: FakeSocket[] = [];
  const store = createStore<ConnectionView>(() => ({ state: "connected", attempts: 0, lostAt: null }));
  const reconnected = vi.fn();
  const c = new HeadlessConnection({
    open: () => {
      const s = new FakeSocket();
      sockets.push(s);
      return s;
    },
    store,
    reconnected,
  });
  const last = () => sockets[sockets.length - 1]!;
  return { c, sockets, store, reconnected, last };
}

describe("the headless connection", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("says it is lost when the socket closes, fails the calls meanwhile, and connects again", async () => {
    const { c, sockets, store, reconnected, last } = setup();
    const early = c.transport.invoke("list_profiles");
    last().fire("open");
    expect(last().sent.map((f) => f.cmd)).toEqual(["list_profiles"]);
    const waiting = c.transport.invoke("get_profile");
    last().close();
    await expect(waiting).rejects.toThrow(LOST_TEXT);
    await expect(early).rejects.toThrow(LOST_TEXT);
    expect(store.getState()).toMatchObject({ state: "lost", attempts: 1 });
    // While lost, a call fails at once instead of waiting for who knows how long.
    await expect(c.transport.invoke("create_profile")).rejects.toThrow(LOST_TEXT);
    expect(sockets).toHaveLength(1);
    vi.advanceTimersByTime(BACKOFF_MS[0]);
    expect(sockets).toHaveLength(2);
    last().fire("open");
    expect(store.getState()).toEqual({ state: "connected", attempts: 0, lostAt: null });
    expect(reconnected).toHaveBeenCalledTimes(1);
    const again = c.transport.invoke("list_profiles");
    const frame = last().sent[0]!;
    last().reply(frame.id, { total: 2 });
    await expect(again).resolves.toEqual({ total: 2 });
  });

  it("on a restart (a new secret) drops the socket and connects again at once, even while waiting out a pause", async () => {
    const { c, sockets, store, reconnected, last } = setup();
    // The old secret is refused: the first socket closes before it opens, and a pause begins.
    last().close();
    expect(store.getState().state).toBe("lost");
    c.restart();
    expect(sockets).toHaveLength(2);
    last().fire("open");
    expect(store.getState().state).toBe("connected");
    // Nothing had connected before, yet the screens fetch again: what they asked before failed.
    expect(reconnected).toHaveBeenCalledTimes(1);
    // The pause that was running starts no further socket.
    vi.advanceTimersByTime(5500);
    expect(sockets).toHaveLength(2);
    // From a live connection: its calls fail, its socket is closed, the new one takes the calls.
    const waiting = c.transport.invoke("get_profile");
    const before = last();
    c.restart();
    await expect(waiting).rejects.toThrow(LOST_TEXT);
    expect(before.readyState).toBe(3);
    expect(sockets).toHaveLength(3);
    last().fire("open");
    expect(reconnected).toHaveBeenCalledTimes(2);
    expect(store.getState()).toEqual({ state: "connected", attempts: 0, lostAt: null });
  });

  it("counts an early socket that opened before it was handed over as connected", async () => {
    const early = new FakeSocket();
    early.readyState = 1;
    const store = createStore<ConnectionView>(() => ({ state: "connected", attempts: 0, lostAt: null }));
    const reconnected = vi.fn();
    const made: FakeSocket[] = [];
    new HeadlessConnection({ first: early, open: () => (made.push(new FakeSocket()), made[made.length - 1]!), store, reconnected });
    await Promise.resolve();
    expect(store.getState().state).toBe("connected");
    early.close();
    vi.advanceTimersByTime(BACKOFF_MS[0]);
    made[0]!.fire("open");
    expect(reconnected).toHaveBeenCalledTimes(1);
  });

  it("takes a back end that stops answering for lost, after asking it once", () => {
    const { store, last, sockets } = setup();
    last().fire("open");
    for (let t = 0; t < 10_000; t += 500) {
      vi.advanceTimersByTime(500);
      last().tick();
    }
    expect(store.getState().state).toBe("connected");
    vi.advanceTimersByTime(SILENT_LOST_MS + 2000);
    expect(sockets[0]!.sent.map((f) => f.cmd)).toContain("get_system_metrics");
    expect(store.getState().state).toBe("lost");
  });

  it("sends something now and then, so that the back end does not drop a quiet page", () => {
    const { last } = setup();
    last().fire("open");
    for (let t = 0; t < KEEPALIVE_MS + 5000; t += 500) {
      vi.advanceTimersByTime(500);
      last().tick();
    }
    expect(last().sent.map((f) => f.cmd)).toEqual(["get_system_metrics"]);
  });

  it("gives up a try that does not connect and tries again, each pause longer", () => {
    const { sockets, store, last } = setup();
    last().fire("open");
    last().close();
    vi.advanceTimersByTime(BACKOFF_MS[0]);
    expect(sockets).toHaveLength(2);
    vi.advanceTimersByTime(CONNECT_TIMEOUT_MS);
    expect(store.getState()).toMatchObject({ state: "lost", attempts: 2 });
    vi.advanceTimersByTime(BACKOFF_MS[1] - 1);
    expect(sockets).toHaveLength(2);
    vi.advanceTimersByTime(1);
    expect(sockets).toHaveLength(3);
    // A refused upgrade closes at once; the tries go on.
    last().close();
    expect(store.getState().attempts).toBe(3);
    vi.advanceTimersByTime(BACKOFF_MS[2]);
    expect(sockets).toHaveLength(4);
  });
});
