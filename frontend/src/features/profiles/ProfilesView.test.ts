import { describe, expect, it } from "vitest";

import type { ProfileDto } from "../../bindings";
import { readOnboarding } from "../../shared/onboarding";
import { fleetShield, nextSort, profileShield, rowTags, sortProfiles, tickSteps, visibleWindow } from "./ProfilesView";

const p = (name: string, updated_at = 0, host = ""): ProfileDto =>
  ({ id: name, name, status: "IDLE", updated_at, os_platform: null, proxy: host ? { host } : null, tags: [] }) as unknown as ProfileDto;

describe("profile tags", () => {
  it.each([
    [["cloned-unmodified", "shop", "vip"], { unedited: true, first: "shop" }],
    [["cloned", "cloned-unmodified"], { unedited: true, first: null }],
    [["cloned", "ads"], { unedited: false, first: "ads" }],
    [[], { unedited: false, first: null }],
  ])("%j shows %j", (tags, shown) => {
    expect(rowTags(tags)).toEqual(shown);
  });
});

describe("sorting the loaded page", () => {
  it("compares names without case or accents and digit runs as numbers", () => {
    const rows = [p("shop 10"), p("Éclair"), p("shop 9"), p("eclair 2"), p("Shop 1")];
    expect(sortProfiles(rows, { key: "name", ascending: true }).map((r) => r.name)).toEqual(["Éclair", "eclair 2", "Shop 1", "shop 9", "shop 10"]);
  });

  it("starts newest first, and a header sorts ascending then toggles", () => {
    const rows = [p("a", 1), p("b", 3), p("c", 2)];
    let sort = { key: "updated" as const, ascending: false };
    expect(sortProfiles(rows, sort).map((r) => r.name)).toEqual(["b", "c", "a"]);
    const byProxy = nextSort(sort, "proxy");
    expect(byProxy).toEqual({ key: "proxy", ascending: true });
    expect(nextSort(byProxy, "proxy").ascending).toBe(false);
    sort = { key: "updated", ascending: true };
    expect(sortProfiles(rows, sort).map((r) => r.name)).toEqual(["a", "c", "b"]);
  });
});

describe("the drawn rows", () => {
  it.each([
    [0, 480, 100, { first: 0, last: 20 }],
    [48 * 50, 480, 100, { first: 40, last: 70 }],
    [48 * 95, 480, 100, { first: 85, last: 100 }],
    [0, 480, 3, { first: 0, last: 3 }],
  ])("scrolled to %i in %ipx over %i rows draws %j", (top, height, count, window) => {
    expect(visibleWindow(top, height, count)).toEqual(window);
  });
});

describe("getting-started record", () => {
  it("reads back only the four steps, and only the value true", () => {
    const o = readOnboarding(JSON.stringify({ dismissed: true, completed: { browser: true, profile: "yes", proxy: true, launch: 1, workflow: true } }));
    expect(o).toEqual({ dismissed: true, completed: { proxy: true, workflow: true } });
    expect(readOnboarding("{not json")).toEqual({ dismissed: false, completed: {} });
    expect(readOnboarding("[true]")).toEqual({ dismissed: false, completed: {} });
  });

  it("ticks steps off and keeps them ticked", () => {
    const once = tickSteps(readOnboarding(null), { anyProxy: false, anyProfile: true, anyLaunched: true, anyWorkflow: false });
    const later = tickSteps(once, { anyProxy: true, anyProfile: false, anyLaunched: false, anyWorkflow: false });
    expect(later.completed).toEqual({ profile: true, launch: true, proxy: true });
  });
});

describe("the fingerprint shield", () => {
  const reading = (guarded: string[], unguarded: string[]) => ({
    active_browsers_count: guarded.length + unguarded.length,
    guarded_browsers_count: guarded.length,
    guarded_profile_ids: guarded,
    unguarded_profile_ids: unguarded,
  });
  // The card's word and each profile's, from one reading: a profile is "active" only while the
  // card counts it guarded.
  it.each([
    ["no reading yet", null, null, { a: null, b: null }],
    ["no browser running", reading([], []), "idle", { a: "idle", b: "idle" }],
    ["one guarded browser", reading(["a"], []), "active", { a: "active", b: "idle" }],
    ["one of two without its guard", reading(["a"], ["b"]), "off", { a: "active", b: "off" }],
  ] as const)("%s", (_, m, card, profiles) => {
    expect(fleetShield(m)).toBe(card);
    for (const [id, want] of Object.entries(profiles)) expect(profileShield(m, id)).toBe(want);
  });
});
