import { describe, expect, it, vi } from "vitest";

import type { ProfileDto, ProfileListResponse, ProfileQuery } from "../bindings";
import { AlreadyActiveError, createProfileStore, type ProfileCommands } from "./profiles";

const row = (id: string, status = "IDLE"): ProfileDto => ({ id, name: id, group_name: "", status, tags: [], updated_at: 0 }) as unknown as ProfileDto;
const ok = <T,>(data: T) => Promise.resolve({ status: "ok" as const, data });
const err = (details: string) => Promise.resolve({ status: "error" as const, error: { code: "Internal" as const, details } });

// A store on a fake back end with `total` profiles; timers are the test's own.
function setup(total = 3, over: Partial<ProfileCommands> = {}) {
  let count = total;
  const listed: ProfileQuery[] = [];
  const timers: { fn: () => void; ms: number }[] = [];
  const listProfiles = vi.fn((q: ProfileQuery) => {
    listed.push(q);
    const first = (q.page - 1) * q.limit;
    const items = Array.from({ length: Math.max(0, Math.min(q.limit, count - first)) }, (_, i) => row(`p${first + i}`));
    return ok<ProfileListResponse>({ items, total: count, page: q.page, limit: q.limit, fleet: { total: count, with_proxy: 0, groups: [] } });
  });
  const commands = {
    listProfiles,
    deleteProfiles: vi.fn((ids: string[]) => {
      count -= ids.length;
      return ok(ids.length);
    }),
    startProfile: vi.fn(() => ok({ profile_id: "x", mode: "chrome", pid: 42, started_at: 0 })),
    stopProfile: vi.fn(() => ok(null)),
    ...over,
  } as unknown as ProfileCommands;
  const store = createProfileStore({
    commands,
    setTimeout: (fn, ms) => timers.push({ fn, ms }),
    clearTimeout: (h) => {
      const i = (h as number) - 1;
      if (timers[i]) timers[i] = { fn: () => {}, ms: -1 };
    },
  });
  return { store, listed, timers, commands };
}
const settle = () => new Promise((r) => setTimeout(r, 0));

describe("profile list", () => {
  it("fetches a search 200 ms after the last key, on page 1, and an empty search at once", async () => {
    const { store, listed, timers } = setup();
    store.setState({ page: 3 });
    for (const text of ["a", "ab", "abc"]) store.getState().setSearch(text);
    expect(listed).toHaveLength(0);
    const live = timers.filter((t) => t.ms !== -1);
    expect(live.map((t) => t.ms)).toEqual([200]);
    live[0]?.fn();
    await settle();
    expect(listed).toEqual([{ page: 1, limit: 25, search: "abc", group_filter: null, status_filter: null }]);
    store.getState().setSearch("");
    await settle();
    expect(listed[1]).toMatchObject({ page: 1, search: null });
  });

  it("applies only the latest answer, and keeps the rows when a fetch fails", async () => {
    let release: (v: unknown) => void = () => {};
    const slow = new Promise((r) => (release = r));
    const { store } = setup(3, {
      listProfiles: vi
        .fn()
        .mockImplementationOnce(() => slow)
        .mockImplementationOnce(() => ok({ items: [row("new")], total: 1, page: 1, limit: 25, fleet: { total: 1, with_proxy: 0, groups: [] } }))
        .mockImplementationOnce(() => err("database is locked")),
    });
    const older = store.getState().fetchProfiles();
    await store.getState().fetchProfiles();
    release({ status: "ok", data: { items: [row("old")], total: 9, page: 1, limit: 25, fleet: { total: 9, with_proxy: 0, groups: [] } } });
    await older;
    expect(store.getState().profiles.map((p) => p.id)).toEqual(["new"]);
    await expect(store.getState().fetchProfiles()).rejects.toThrow("database is locked");
    expect(store.getState()).toMatchObject({ error: "database is locked", total: 1 });
    expect(store.getState().profiles.map((p) => p.id)).toEqual(["new"]);
  });

  it("moves to the last page after deleting the only profile of page 3 of 3, and fetches it", async () => {
    const { store, listed } = setup(51);
    store.setState({ page: 3 });
    await store.getState().fetchProfiles();
    expect(store.getState().profiles.map((p) => p.id)).toEqual(["p50"]);
    store.getState().setSelected(["p50", "p1"]);
    await store.getState().deleteProfiles(["p50"]);
    expect(store.getState()).toMatchObject({ page: 2, total: 50, selectedIds: ["p1"] });
    expect(listed.at(-1)).toMatchObject({ page: 2 });
    expect(store.getState().profiles).toHaveLength(25);
  });

  it("changing a filter or the page size returns to page 1", async () => {
    const { store, listed } = setup(100);
    store.setState({ page: 4 });
    store.getState().setStatusFilter("RUNNING_LIGHT");
    store.getState().setLimit(50);
    await settle();
    expect(listed.map((q) => [q.page, q.limit, q.status_filter])).toEqual([
      [1, 25, "RUNNING_LIGHT"],
      [1, 50, "RUNNING_LIGHT"],
    ]);
  });
});

describe("starting and stopping", () => {
  it("treats a start refused as already running as started, without an error", async () => {
    const refused = { status: "error" as const, error: { code: "ProfileAlreadyRunning" as const, details: "Profile already running: p0" } };
    const { store } = setup(1, { startProfile: vi.fn(() => Promise.resolve(refused)) });
    await store.getState().fetchProfiles();
    await store.getState().startProfile("p0", "light");
    expect(store.getState().profiles[0]?.status).toBe("RUNNING_LIGHT");
    expect(store.getState().profileErrors).toEqual({});
    expect(store.getState().activeModes).toEqual({ p0: "light" });
  });

  it("decides on the refusal's code, not on its text", async () => {
    const starting = { status: "error" as const, error: { code: "ProfileAlreadyStarting" as const, details: "Profile 'p0' is already starting" } };
    const { store } = setup(1, { startProfile: vi.fn(() => Promise.resolve(starting)) });
    await store.getState().fetchProfiles();
    await expect(store.getState().startProfile("p0", "chrome")).rejects.toThrow('"p0" is already starting.');
    expect(store.getState().profileErrors).toEqual({});
    const worded = setup(1, { startProfile: vi.fn(() => err("Profile p0 is already running")) });
    await worded.store.getState().fetchProfiles();
    await expect(worded.store.getState().startProfile("p0", "chrome")).rejects.toThrow("Profile p0 is already running");
    expect(worded.store.getState().profileErrors).toEqual({ p0: "Profile p0 is already running" });
  });

  it("leaves a failed start idle with its reason, and refuses a second start of a running row", async () => {
    const { store, commands } = setup(1, { startProfile: vi.fn(() => err("no display")) });
    await store.getState().fetchProfiles();
    await expect(store.getState().startProfile("p0", "chrome")).rejects.toThrow("no display");
    expect(store.getState()).toMatchObject({ profileErrors: { p0: "no display" }, error: "no display" });
    expect(store.getState().profiles[0]?.status).toBe("IDLE");
    // The back end's idle after the failure keeps the reason on show.
    store.getState().applyStatus("p0", "IDLE");
    expect(store.getState().profileErrors).toEqual({ p0: "no display" });
    store.getState().applyStatus("p0", "RUNNING_CHROMIUM");
    await expect(store.getState().startProfile("p0", "chrome")).rejects.toThrow(AlreadyActiveError);
    await expect(store.getState().startProfile("p0", "chrome")).rejects.toThrow('"p0" is already running.');
    expect(commands.startProfile).toHaveBeenCalledTimes(1);
    expect(store.getState().profileErrors).toEqual({});
  });

  it("lets an event that came during a start win", async () => {
    let answer: (v: unknown) => void = () => {};
    const { store } = setup(1, { startProfile: vi.fn(() => new Promise((r) => (answer = r))) as never });
    await store.getState().fetchProfiles();
    const start = store.getState().startProfile("p0", "chrome");
    expect(store.getState().profiles[0]?.status).toBe("STARTING");
    store.getState().applyStatus("p0", "RUNNING_LIGHT");
    expect(store.getState().profiles[0]?.status).toBe("RUNNING_LIGHT");
    store.getState().applyStatus("p0", "IDLE");
    answer({ status: "ok", data: { profile_id: "p0", mode: "chrome", pid: 7, started_at: 0 } });
    await start;
    expect(store.getState().profiles[0]?.status).toBe("IDLE");
  });

  it("does nothing for an idle row, and sets ERROR when a stop fails", async () => {
    const { store, commands } = setup(2, { stopProfile: vi.fn(() => err("stuck")) });
    await store.getState().fetchProfiles();
    await store.getState().stopProfile("p0");
    expect(commands.stopProfile).not.toHaveBeenCalled();
    store.getState().applyStatus("p1", "RUNNING_LIGHT");
    await expect(store.getState().stopProfile("p1")).rejects.toThrow("stuck");
    expect(store.getState().profiles[1]?.status).toBe("ERROR");
  });
});

describe("proxy results", () => {
  it("applies a burst of results in one change once the flush is due", () => {
    const { store, timers } = setup();
    let changes = 0;
    store.subscribe(() => changes++);
    for (let i = 0; i < 500; i++) store.getState().recordProxyCheck(`k${i}`, { state: "dead", error: `e${i}` });
    expect(changes).toBe(0);
    expect(timers.filter((t) => t.ms === 100)).toHaveLength(1);
    timers[0]?.fn();
    expect(changes).toBe(1);
    expect(Object.keys(store.getState().proxyChecks)).toHaveLength(500);
    expect(store.getState().proxyChecks.k499).toEqual({ state: "dead", error: "e499" });
  });
});
