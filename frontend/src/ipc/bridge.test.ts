import { afterEach, describe, expect, it, vi } from "vitest";

import { FrameTransport } from "./bridge";

describe("the frame transport", () => {
  it("matches replies to calls by id, hands events to listeners, and fails every open call on close", async () => {
    const sent: { id: number; cmd: string; args: unknown }[] = [];
    const t = new FrameTransport("headless", (frame) => sent.push(JSON.parse(frame)));
    const a = t.invoke("get_profile", { profileId: "a" });
    const b = t.invoke("stop_profile", { profileId: "b" });
    const c = t.invoke("stop_all_profiles");
    expect(sent.map((f) => [f.cmd, f.args])).toEqual([
      ["get_profile", { profileId: "a" }],
      ["stop_profile", { profileId: "b" }],
      ["stop_all_profiles", {}],
    ]);
    t.receive(JSON.stringify({ kind: "reply", id: sent[1]?.id, ok: false, error: { code: "NotFound", details: "b" } }));
    t.receive(JSON.stringify({ kind: "reply", id: sent[0]?.id, ok: true, data: { id: "a" } }));
    await expect(a).resolves.toEqual({ id: "a" });
    await expect(b).rejects.toEqual({ code: "NotFound", details: "b" });

    const seen: unknown[] = [];
    const unlisten = await t.listen("profile:status-changed", (e) => seen.push(e.payload));
    t.receive(JSON.stringify({ kind: "event", event: "profile:status-changed", payload: { profile_id: "a", status: "IDLE" } }));
    unlisten();
    t.receive(JSON.stringify({ kind: "event", event: "profile:status-changed", payload: { profile_id: "b", status: "IDLE" } }));
    t.receive("not json");
    expect(seen).toEqual([{ profile_id: "a", status: "IDLE" }]);

    t.close("The connection to Brindlecrest was closed");
    await expect(c).rejects.toThrow("The connection to Brindlecrest was closed");
    await expect(t.invoke("get_profile", {})).rejects.toBeInstanceOf(Error);
  });
});

describe("the headless bridge", () => {
  class FakeSocket {
    static readonly CONNECTING = 0;
    static readonly OPEN = 1;
    static readonly CLOSING = 2;
    static readonly CLOSED = 3;
    static made: FakeSocket[] = [];
    readyState = FakeSocket.CONNECTING;
    sent: string[] = [];
    closed = false;
    private readonly listeners = new Map<string, ((e: { data?: unknown }) => void)[]>();
    constructor(readonly url: string) {
      FakeSocket.made.push(this);
    }
    send(frame: string) {
      this.sent.push(frame);
    }
    close() {
      this.closed = true;
      this.readyState = FakeSocket.CLOSED;
    }
    addEventListener(type: string, fn: (e: { data?: unknown }) => void) {
      this.listeners.set(type, [...(this.listeners.get(type) ?? []), fn]);
    }
    fire(type: string, e: { data?: unknown } = {}) {
      if (type === "open") this.readyState = FakeSocket.OPEN;
      for (const fn of this.listeners.get(type) ?? []) fn(e);
    }
  }

  const url = "ws://127.0.0.1:5123/bridge?token=s3cret";
  // A fresh copy of the module with a page whose address carries the secret.
  async function connectWith(early: FakeSocket | undefined) {
    vi.resetModules();
    FakeSocket.made = [];
    const page = { location: { hash: "#token=s3cret", protocol: "http:", host: "127.0.0.1:5123", pathname: "/", search: "" }, __brindlecrestEarlySocket: early };
    vi.stubGlobal("window", page);
    vi.stubGlobal("location", page.location);
    vi.stubGlobal("history", { replaceState: () => {} });
    vi.stubGlobal("sessionStorage", { setItem: () => {}, getItem: () => null });
    vi.stubGlobal("WebSocket", FakeSocket);
    const bridge = await import("./bridge");
    const transport = bridge.connectBridge();
    return { transport, page };
  }
  afterEach(() => vi.unstubAllGlobals());

  it("takes over the socket the page opened while its scripts loaded, open or still connecting", async () => {
    for (const state of [FakeSocket.OPEN, FakeSocket.CONNECTING]) {
      const early = new FakeSocket(url);
      early.readyState = state;
      const { transport, page } = await connectWith(early);
      expect(FakeSocket.made).toEqual([]);
      expect(page.__brindlecrestEarlySocket).toBeUndefined();
      const reply = transport?.invoke("list_profiles", { query: {} });
      if (state === FakeSocket.CONNECTING) {
        expect(early.sent).toEqual([]);
        early.fire("open");
      }
      const frame = JSON.parse(early.sent[0] ?? "{}");
      expect(frame).toMatchObject({ kind: "invoke", cmd: "list_profiles" });
      early.fire("message", { data: JSON.stringify({ kind: "reply", id: frame.id, ok: true, data: { total: 3 } }) });
      await expect(reply).resolves.toEqual({ total: 3 });
    }
  });

  it("opens a socket of its own when the early one is closed or for another address", async () => {
    const closed = new FakeSocket(url);
    closed.readyState = FakeSocket.CLOSED;
    const elsewhere = new FakeSocket("ws://127.0.0.1:5123/bridge?token=old");
    elsewhere.readyState = FakeSocket.OPEN;
    for (const early of [closed, elsewhere, undefined]) {
      await connectWith(early);
      expect(FakeSocket.made.map((s) => s.url)).toEqual([url]);
      if (early) expect(early.closed).toBe(true);
    }
  });
});
