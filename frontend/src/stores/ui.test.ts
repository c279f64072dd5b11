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

  it("change the screen only when another is chosen", () => {
    const ui = uiStore.getState();
    ui.setActiveNav("profiles");
    ui.setActiveNav("logs");
    ui.setActiveNav("logs");
    expect(uiStore.getState()).toMatchObject({ activeNav: "logs", previousNav: "profiles" });
  });
});
