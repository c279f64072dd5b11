import { describe, expect, it } from "vitest";

import type { MacroAction, MacroExecutionPlan } from "../../bindings";
import {
  actionFromElement,
  importedSequence,
  insertAt,
  moveAction,
  newStep,
  numberField,
  pushInspected,
  renumber,
  runnableCount,
  shownStep,
  statusBadge,
  stoppedSequence,
  T,
  testerSelector,
  timeMs,
  typeKey,
  validPosition,
  freshSequence,
  shortChecksum,
  type InspectedElement,
} from "./model";

const clock = { now: () => 1_700_000_000_000, random: () => 0.5 };
const el = (primary: string, tag = "BUTTON", anchor: Partial<NonNullable<InspectedElement["tri_selector"]>["semantic_anchor"]> | null = null): InspectedElement => ({
  tag_name: tag,
  is_interactive: true,
  inner_text: "",
  tri_selector: {
    primary_selector: primary,
    fallback_xpath: `//*[@id='${primary}']`,
    semantic_anchor: anchor ? { tag_name: tag, text_content: "", aria_label: "", aria_role: "", relative_pos: null, nearby_label: "", ...anchor } : null,
  },
});
const step = (id: string, extra: Partial<MacroAction> = {}): MacroAction => ({ ...newStep(T.CLICK, 1, clock, "Step"), id, ...extra });
const fakeT = (key: string, v?: Record<string, string>) => `${key}:${v?.target ?? ""}`;

describe("inspected history", () => {
  it("puts the newest first and replaces an older entry with the same primary selector", () => {
    let h = [el("#a"), el("#b")];
    h = pushInspected(h, { ...el("#b"), inner_text: "again" });
    expect(h.map((e) => e.tri_selector?.primary_selector)).toEqual(["#b", "#a"]);
    expect(h[0]?.inner_text).toBe("again");
  });

  it("keeps ten: the eleventh distinct element pushes out the oldest", () => {
    let h: InspectedElement[] = [];
    for (let i = 1; i <= 11; i++) h = pushInspected(h, el(`#e${i}`));
    expect(h).toHaveLength(10);
    expect(h[0]?.tri_selector?.primary_selector).toBe("#e11");
    expect(h.some((e) => e.tri_selector?.primary_selector === "#e1")).toBe(false);
  });
});

describe("quick tester", () => {
  it.each([
    ["//button[1]", "", "//button[1]"],
    ["(//a)[2]", "", "(//a)[2]"],
    ["#login", "#login", ""],
    ["  .row > a ", ".row > a", ""],
  ])("sends %j as primary %j and XPath %j", (text, primary, xpath) => {
    expect(testerSelector(text)).toEqual({ primary_selector: primary, fallback_xpath: xpath, semantic_anchor: null });
  });
});

describe("steps from an element", () => {
  it.each([
    ["INPUT", { aria_label: "Email" }, T.TYPE_TEXT, "macro.type_into:Email"],
    ["textarea", { text_content: "Notes" }, T.TYPE_TEXT, "macro.type_into:Notes"],
    ["BUTTON", { aria_label: "", text_content: "" }, T.CLICK, "macro.click_on:#go"],
    ["A", null, T.CLICK, "macro.click_on:#go"],
  ] as const)("a %s becomes the right step type and names its target", (tag, anchor, type, description) => {
    const a = actionFromElement(el("#go", tag, anchor), clock, fakeT);
    expect([a.action_type, a.description, a.timeout_ms, a.is_optional]).toEqual([type, description, 5000, false]);
    expect(a.target_element?.primary_selector).toBe("#go");
    expect(a.id).toMatch(/^action-1700000000000-[0-9a-z]{5}$/);
  });

  it("falls back to the tag when the element has no selector at all", () => {
    const a = actionFromElement({ tag_name: "DIV", is_interactive: false, inner_text: "", tri_selector: null }, clock, fakeT);
    expect(a.description).toBe("macro.click_on:DIV");
  });
});

describe("adding and ordering steps", () => {
  it("accepts positions 1..n+1 only", () => {
    expect([0, 1, 3, 4, 1.5].map((p) => validPosition(p, 2))).toEqual([false, true, true, false, false]);
  });

  it("inserts before the selected step, after the last, or at the top", () => {
    const list = [step("a"), step("b")];
    const ids = (p: number) => insertAt(list, step("new"), p).map((a) => a.id);
    expect(ids(1)).toEqual(["new", "a", "b"]);
    expect(ids(2)).toEqual(["a", "new", "b"]);
    expect(ids(3)).toEqual(["a", "b", "new"]);
  });

  it("renumbers from 1 and gives a step without identifier one with its index", () => {
    const out = renumber([step("a", { order: 9 }), step("", { order: 1 })], clock);
    expect(out.map((a) => a.order)).toEqual([1, 2]);
    expect(out[0]?.id).toBe("a");
    expect(out[1]?.id).toMatch(/^action-1700000000000-1-[0-9a-z]{5}$/);
  });

  it("moves a step; dropping it on itself changes nothing", () => {
    const list = [step("a"), step("b"), step("c")];
    expect(moveAction(list, 0, 2)?.map((a) => a.id)).toEqual(["b", "c", "a"]);
    expect(moveAction(list, 1, 1)).toBeNull();
  });

  it.each([
    [T.NAVIGATE, { navigate_url: "https://example.com" }],
    [T.SLEEP, { sleep_min_ms: 1000, sleep_max_ms: 2000 }],
    [T.SCROLL, { scroll_delta_x: 0, scroll_delta_y: 300 }],
    [T.TYPE_TEXT, { text_value: "", typing_delay_ms: 50 }],
    [T.KEYPRESS, { key_name: "Enter" }],
  ])("a new step of type %i carries what it needs to run", (type, fields) => {
    const a = newStep(type, 3, clock, "Step");
    expect(a).toMatchObject({ ...fields, description: "Step 3", timeout_ms: 5000, is_optional: false, action_type: type });
  });

  it("stores 5000 for a timeout that does not read, 0 for other number fields", () => {
    expect([numberField("timeout_ms", ""), numberField("timeout_ms", "x"), numberField("timeout_ms", "750")]).toEqual([5000, 5000, 750]);
    expect([numberField("sleep_min_ms", ""), numberField("scroll_delta_y", "-120")]).toEqual([0, -120]);
  });
});

describe("checksum", () => {
  it("shows eight digits of the hash, not its kind", () => {
    expect([shortChecksum("sha256:4d2a9f01beef"), shortChecksum("abcdef0123")]).toEqual(["4d2a9f01", "abcdef01"]);
  });
});

describe("types", () => {
  it("reads a number or a numeric text, and knows no number outside the table", () => {
    expect([typeKey(4), typeKey("4"), typeKey(" 9 "), typeKey(42), typeKey("click")]).toEqual(["macro.type.type_text", "macro.type.type_text", "macro.type.extract_text", null, null]);
  });
});

describe("sequences from outside", () => {
  const current = { ...freshSequence("p1", 5, "Mine"), actions: [step("keep")] };

  it("imports only an object with an actions list", () => {
    for (const text of ["{}", '{"actions": 3}', "[1]", "not json", '{"name": "x"}']) expect(importedSequence(text, current, clock)).toBeNull();
    const got = importedSequence(JSON.stringify({ name: "Other", actions: [step("x", { order: 7 })] }), current, clock);
    expect(got).toMatchObject({ id: current.id, name: "Other", profile_id: "p1" });
    expect(got?.actions.map((a) => a.order)).toEqual([1]);
  });

  it("keeps the current sequence when a stopped recording holds no action, fills in what a reply lacks", () => {
    expect(stoppedSequence({ actions: [] }, "p1", "Sequence - A", clock)).toBeNull();
    expect(stoppedSequence({ id: "", name: "", actions: [step("r")] } as never, "p1", "Sequence - A", clock)).toMatchObject({
      id: "seq-1700000000000",
      name: "Sequence - A",
      profile_id: "p1",
      created_at: 1_700_000_000_000,
    });
  });

  it("reads a saved time below 10^11 as seconds", () => {
    expect(new Date(timeMs(1_766_000_000)).getUTCFullYear()).toBe(2025);
    expect(timeMs(1_766_000_000_000)).toBe(1_766_000_000_000);
  });
});

describe("run counters and badge", () => {
  const plan = (n: number) => ({ runnable_steps: Array.from({ length: n }, (_, i) => ({ step_id: `s${i}` })) }) as unknown as MacroExecutionPlan;
  const actions = [step("a"), step("b", { is_disabled: true })];

  it("counts the plan's runnable steps, else the enabled ones", () => {
    expect(runnableCount(plan(3), actions)).toBe(3);
    expect(runnableCount(null, actions)).toBe(1);
    expect(runnableCount(null, [step("x", { is_disabled: true })])).toBe(0);
  });

  it("never names a step past the runnable count", () => {
    expect([shownStep(null, 4), shownStep(7, 4), shownStep(2, 0)]).toEqual([1, 4, 1]);
  });

  const report = (failed: number) => ({ sequence_id: "s", total_steps: 2, executed_steps: 2, successful_steps: 2 - failed, failed_steps: failed, duration_ms: 5, step_results: [] });
  it.each([
    ["running", false, null, 2, 2, "running"],
    ["paused", false, null, 2, 2, "paused"],
    ["idle", true, report(0), 2, 2, "stopped"],
    ["idle", false, report(1), 2, 2, "failed"],
    ["idle", false, report(0), 2, 2, "completed"],
    ["idle", false, null, 2, 1, "ready"],
    ["idle", false, null, 2, 0, "editing"],
    ["idle", false, null, 0, 0, "editing"],
  ] as const)("run %s, stopped %s, report %j, %i steps, %i runnable: %s", (run, stopped, r, steps, runnable, badge) => {
    expect(statusBadge(run, stopped, r, steps, runnable)).toBe(badge);
  });
});
