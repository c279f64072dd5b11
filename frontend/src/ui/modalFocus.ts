import { useEffect, useLayoutEffect, useSyncExternalStore, type KeyboardEvent as ReactKeyboardEvent, type RefObject } from "react";

// What Tab can reach inside a box, in document order.
const TABBABLE = [
  "a[href]",
  "button:not([disabled])",
  "input:not([disabled]):not([type=hidden])",
  "select:not([disabled])",
  "textarea:not([disabled])",
  "[tabindex]:not([tabindex='-1'])",
  "[contenteditable='true']",
].join(",");

export function tabbables(box: HTMLElement): HTMLElement[] {
  return [...box.querySelectorAll<HTMLElement>(TABBABLE)].filter((el) => el.tabIndex >= 0 && el.getClientRects().length > 0 && !el.closest("[inert]"));
}

// Tab and Shift+Tab go round inside the box instead of leaving it for the page behind.
export function keepTabInside(e: ReactKeyboardEvent | KeyboardEvent, box: HTMLElement | null): void {
  if (e.key !== "Tab" || !box) return;
  const list = tabbables(box);
  if (list.length === 0) {
    e.preventDefault();
    box.focus();
    return;
  }
  const first = list[0] as HTMLElement;
  const last = list[list.length - 1] as HTMLElement;
  const active = document.activeElement;
  const inside = active instanceof Node && box.contains(active);
  if (e.shiftKey && (!inside || active === first || active === box)) {
    e.preventDefault();
    last.focus();
  } else if (!e.shiftKey && (!inside || active === last)) {
    e.preventDefault();
    first.focus();
  }
}

// Open modal boxes, the top one last: only it holds the focus.
const open: HTMLElement[] = [];
const watchers = new Set<() => void>();
const openChanged = () => watchers.forEach((w) => w());

// Whether a modal box is open (the notices then float above it, where its scrim leaves them free).
export function useModalOpen(): boolean {
  return useSyncExternalStore(
    (fn) => (watchers.add(fn), () => void watchers.delete(fn)),
    () => open.length > 0,
  );
}

// Where the focus goes when the element that had it before a modal opened is gone: the screen.
export function focusFallback(): void {
  const main = document.getElementById("main");
  if (main) main.focus({ preventScroll: true });
}

// The focus moves into the box when it opens (to an element that focused itself, else to the
// first field of a form, else to the box itself, so that Enter confirms nothing by accident),
// stays in it while it is the top one, and goes back where it was when it closes. A box whose
// fields are not what one comes for (a drawer of tools) takes the focus itself: `toField` false.
export function useModalFocus(box: RefObject<HTMLElement | null>, toField = true): void {
  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    const previous = document.activeElement;
    open.push(el);
    openChanged();
    return () => {
      const at = open.indexOf(el);
      if (at >= 0) open.splice(at, 1);
      openChanged();
      // Something else took the focus as this closed (another dialog, a field): it keeps it.
      const now = document.activeElement;
      if (now && now !== document.body && !el.contains(now)) return;
      const below = open[open.length - 1];
      if (previous instanceof HTMLElement && previous.isConnected && previous !== document.body && (!below || below.contains(previous))) {
        previous.focus({ preventScroll: true });
      } else if (below) {
        below.focus({ preventScroll: true });
      } else {
        focusFallback();
      }
    };
  }, [box]);
  useEffect(() => {
    const el = box.current;
    if (!el) return;
    const active = document.activeElement;
    if (!(active instanceof Node && el.contains(active))) {
      const field = toField ? tabbables(el).find((x) => x.matches("input:not([type=checkbox]):not([type=radio]), select, textarea")) : undefined;
      (field ?? el).focus({ preventScroll: true });
    }
    // A click on the page behind, or a script, may not carry the focus out of the top box.
    const onFocusIn = (e: FocusEvent) => {
      if (open[open.length - 1] !== el) return;
      const target = e.target;
      if (target instanceof Node && !el.contains(target) && !target.ownerDocument?.querySelector(".toasts")?.contains(target)) el.focus({ preventScroll: true });
    };
    document.addEventListener("focusin", onFocusIn);
    // A focused button that goes away with what it acted on (a deleted entry) leaves the focus to
    // the page, where no key reaches the box: the box takes it back.
    const lost = new MutationObserver(() => {
      if (open[open.length - 1] !== el) return;
      const now = document.activeElement;
      if (!now || now === document.body) el.focus({ preventScroll: true });
    });
    lost.observe(el, { childList: true, subtree: true });
    return () => {
      document.removeEventListener("focusin", onFocusIn);
      lost.disconnect();
    };
  }, [box, toField]);
}
