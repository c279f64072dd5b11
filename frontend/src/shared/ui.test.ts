import { afterEach, describe, expect, it, vi } from "vitest";

import { cloneName, uiStore } from "./ui";

describe("clone names", () => {
  it.each([
    [[], "Shop (Copy)"],
    [["Shop (Copy)"], "Shop (Copy 2)"],
    [["Shop (Copy)", " shop (copy 2) "], "Shop (Copy 3)"],
  ])("with %j taken, offers %s", (taken, name) => {
    expect(cloneName("Shop", taken)).toBe(name);
  });
});

describe("toasts", () => {
  afterEach(() => vi.useRealTimers());

  it("vanish after their duration, 4.5 s by default, except those of duration 0", () => {
    vi.useFakeTimers();
    const ui = uiStore.getState();
    const lasting = ui.pushToast({ type: "info", title: "stays", duration: 0 });
    const plain = ui.pushToast({ type: "success", title: "goes" });
    expect(plain).toMatch(/^toast-\d+-[0-9a-z]{7}$/);
    vi.advanceTimersByTime(4499);
    expect(uiStore.getState().toasts.map((t) => t.id)).toEqual([lasting, plain]);
    vi.advanceTimersByTime(1);
    expect(uiStore.getState().toasts.map((t) => t.id)).toEqual([lasting]);
    vi.advanceTimersByTime(60_000);
    expect(uiStore.getState().toasts.map((t) => t.id)).toEqual([lasting]);
    uiStore.getState().dismissToast(lasting);
    expect(uiStore.getState().toasts).toEqual([]);
  });

  it("stay while the pointer is on one, and run out their time again once it leaves", () => {
    vi.useFakeTimers();
    const ui = uiStore.getState();
    const id = ui.pushToast({ type: "warning", title: "pointed at" });
    vi.advanceTimersByTime(4000);
    ui.holdToast(id, true);
    vi.advanceTimersByTime(60_000);
    expect(uiStore.getState().toasts.map((t) => t.id)).toEqual([id]);
    ui.holdToast(id, false);
    vi.advanceTimersByTime(4499);
    expect(uiStore.getState().toasts.map((t) => t.id)).toEqual([id]);
    vi.advanceTimersByTime(1);
    expect(uiStore.getState().toasts).toEqual([]);
    // A toast already gone is left alone.
    ui.holdToast(id, false);
    vi.advanceTimersByTime(10_000);
    expect(uiStore.getState().toasts).toEqual([]);
  });

  it("given again while shown are one toast with a count, whose time starts over; others stack", () => {
    vi.useFakeTimers();
    const ui = uiStore.getState();
    const saved = { type: "success", title: { key: "workflows.saved" } } as const;
    const first = ui.pushToast(saved);
    vi.advanceTimersByTime(4000);
    expect(ui.pushToast({ ...saved, title: { key: "workflows.saved" } })).toBe(first);
    expect(ui.pushToast(saved)).toBe(first);
    ui.pushToast({ ...saved, message: "Flow A" });
    ui.pushToast({ ...saved, type: "info" });
    expect(uiStore.getState().toasts.map((t) => [t.id === first, t.count])).toEqual([
      [true, 3],
      [false, 1],
      [false, 1],
    ]);
    vi.advanceTimersByTime(4499);
    expect(uiStore.getState().toasts.some((t) => t.id === first)).toBe(true);
    vi.advanceTimersByTime(1);
    expect(uiStore.getState().toasts).toEqual([]);
    // Once gone, the same notice starts a count of its own.
    expect(uiStore.getState().pushToast(saved)).not.toBe(first);
    uiStore.getState().toasts.forEach((t) => uiStore.getState().dismissToast(t.id));
  });

  it("change the screen only when another is chosen", () => {
    const ui = uiStore.getState();
    ui.setActiveNav("profiles");
    ui.setActiveNav("logs");
    ui.setActiveNav("logs");
    expect(uiStore.getState()).toMatchObject({ activeNav: "logs", previousNav: "profiles" });
  });
});

describe("panels and dialogs", () => {
  it("open a side panel on an identifier and close it when cleared; an open dialog counts as modal", () => {
    const ui = uiStore.getState();
    ui.setPanel("proxy", "px-1");
    expect(uiStore.getState().panels.proxy).toEqual({ open: true, id: "px-1" });
    ui.setPanel("proxy", null);
    expect(uiStore.getState().panels.proxy).toEqual({ open: false, id: null });
    expect(ui.modalOpen()).toBe(false);
    ui.setBulkProxyTest(true);
    expect(uiStore.getState().modalOpen()).toBe(true);
    ui.setBulkProxyTest(false);
    ui.openDrawer("create");
    expect(uiStore.getState().modalOpen()).toBe(true);
    ui.closeDrawer();
  });
});
