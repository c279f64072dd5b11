import { describe, expect, it, vi } from "vitest";

import { installShortcuts, type ShortcutActions } from "./keyboard";

// A document stand-in that hands key events to the installed listener.
function fakeDocument(dialog = false) {
  let listener: ((e: KeyboardEvent) => void) | null = null;
  const doc = {
    addEventListener: (_: string, l: (e: KeyboardEvent) => void) => (listener = l),
    removeEventListener: () => (listener = null),
    querySelector: () => (dialog ? {} : null),
  } as unknown as Document;
  const press = (key: string, init: Partial<KeyboardEvent> = {}, target: Partial<HTMLElement> = { tagName: "BODY", isContentEditable: false }) =>
    listener?.({ key, target: { getAttribute: () => null, ...target }, preventDefault: () => prevented.push(key), ...init } as unknown as KeyboardEvent);
  const prevented: string[] = [];
  return { doc, press, prevented };
}

function actions(overrides: Partial<ShortcutActions> = {}): ShortcutActions {
  return {
    openScreen: vi.fn(),
    newProfile: vi.fn(),
    toggleCommandCenter: vi.fn(),
    modalOpen: () => false,
    commandCenterOpen: () => false,
    ...overrides,
  };
}

describe("keyboard shortcuts", () => {
  it("open a screen when the letter follows g within a second, and not later", () => {
    let now = 0;
    const { doc, press } = fakeDocument();
    const a = actions();
    installShortcuts(doc, a, () => now);
    press("g");
    now = 900;
    press("r");
    now = 2000;
    press("g");
    now = 3200;
    press("p");
    expect(a.openScreen).toHaveBeenCalledTimes(1);
    expect(a.openScreen).toHaveBeenCalledWith("runs");
  });

  it("leave keys alone while typing in a field, with a modifier held, or under a modal dialog", () => {
    const typingIn = fakeDocument();
    const a = actions();
    installShortcuts(typingIn.doc, a, () => 0);
    typingIn.press("g", {}, { tagName: "INPUT", isContentEditable: false });
    typingIn.press("p", {}, { tagName: "INPUT", isContentEditable: false });
    typingIn.press("n", { altKey: true });
    expect(a.openScreen).not.toHaveBeenCalled();
    expect(a.newProfile).not.toHaveBeenCalled();

    const underDialog = fakeDocument(true);
    const b = actions();
    installShortcuts(underDialog.doc, b, () => 0);
    underDialog.press("n");
    underDialog.press("k", { ctrlKey: true });
    expect(b.newProfile).not.toHaveBeenCalled();
    expect(b.toggleCommandCenter).not.toHaveBeenCalled();
  });

  it("start a new profile with n and toggle the command center with Control-K", () => {
    const { doc, press, prevented } = fakeDocument();
    const a = actions();
    installShortcuts(doc, a, () => 0);
    press("n");
    // Its character must not reach the name field the drawer focuses.
    expect(prevented).toEqual(["n"]);
    press("k", { ctrlKey: true });
    press("k", { metaKey: true });
    expect(a.newProfile).toHaveBeenCalledTimes(1);
    expect(a.toggleCommandCenter).toHaveBeenCalledTimes(2);
  });
});
