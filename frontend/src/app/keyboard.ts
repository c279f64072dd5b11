import { ALL_SCREENS } from "./screens";
import type { ScreenId } from "../stores/ui";

export const CHORD_MS = 1000;

function blocked(e: KeyboardEvent, doc: Document): boolean {
  if (e.metaKey || e.ctrlKey || e.altKey) return true;
  const el = e.target as HTMLElement | null;
  if (el && (el.isContentEditable || /^(INPUT|TEXTAREA|SELECT)$/.test(el.tagName) || el.getAttribute?.("role") === "listbox")) {
    return true;
  }
  return doc.querySelector('[role="dialog"][aria-modal="true"], [role="alertdialog"]') !== null;
}

// "g" then a screen's letter within a second opens that screen.
export function installShortcuts(doc: Document, open: (id: ScreenId) => void, now: () => number = Date.now): () => void {
  let gAt = -Infinity;
  const onKey = (e: KeyboardEvent) => {
    if (blocked(e, doc)) return;
    const key = e.key.toLowerCase();
    if (key === "g") {
      gAt = now();
      return;
    }
    if (now() - gAt <= CHORD_MS) {
      const screen = ALL_SCREENS.find((s) => s.letter === key);
      gAt = -Infinity;
      if (screen) open(screen.id);
    }
  };
  doc.addEventListener("keydown", onKey);
  return () => doc.removeEventListener("keydown", onKey);
}
