import { describe, expect, it } from "vitest";

import { historyAction } from "./historyKeys";

const press = (key: string, mods: { ctrl?: boolean; meta?: boolean; shift?: boolean; alt?: boolean } = {}) => ({
  key,
  ctrlKey: !!mods.ctrl,
  metaKey: !!mods.meta,
  shiftKey: !!mods.shift,
  altKey: !!mods.alt,
});

describe("the studio's history keys", () => {
  it.each([
    ["Ctrl+Z", press("z", { ctrl: true }), "undo"],
    ["Cmd+Z", press("z", { meta: true }), "undo"],
    ["Ctrl+Y", press("y", { ctrl: true }), "redo"],
    ["Ctrl+Shift+Z (Z as Shift gives it)", press("Z", { ctrl: true, shift: true }), "redo"],
    ["Cmd+Shift+Z", press("Z", { meta: true, shift: true }), "redo"],
    ["Z alone", press("z"), null],
    ["Ctrl+Alt+Z (a character on some layouts)", press("z", { ctrl: true, alt: true }), null],
    ["Ctrl+Cmd+Z", press("z", { ctrl: true, meta: true }), null],
    ["Ctrl+Shift+Y", press("Y", { ctrl: true, shift: true }), null],
    ["Ctrl+S", press("s", { ctrl: true }), null],
  ])("%s", (_name, e, action) => {
    expect(historyAction(e)).toBe(action);
  });

  it("leaves a key pressed while an input method composes", () => {
    expect(historyAction({ ...press("z", { ctrl: true }), isComposing: true })).toBeNull();
  });
});
