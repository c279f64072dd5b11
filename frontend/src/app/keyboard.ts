import type { ScreenId } from "../shared/ui";
import { ALL_SCREENS } from "./screens";

export const CHORD_MS = 1000;

export interface ShortcutActions {
  openScreen: (id: ScreenId) => void;
  newProfile: () => void;
  toggleCommandCenter: () => void;
  // A modal of the application's own (command center, profile drawer, ...) is open.
  modalOpen: () => boolean;
  commandCenterOpen: () => boolean;
}

function typing(e: KeyboardEvent): boolean {
  const el = e.target as HTMLElement | null;
  if (!el || typeof el.getAttribute !== "function") return false;
  return el.isContentEditable || /^(INPUT|TEXTAREA|SELECT)$/.test(el.tagName) || el.getAttribute("role") === "listbox";
}

function dialogOpen(doc: Document): boolean {
  return doc.querySelector('[role="dialog"][aria-modal="true"], [role="alertdialog"]') !== null;
}

// "g" then a screen's letter within a second opens that screen, "n" starts a new profile, and
// Control (or Command) with K opens or closes the command center.
export function installShortcuts(doc: Document, actions: ShortcutActions, now: () => number = Date.now): () => void {
  let gAt = -Infinity;
  const onKey = (e: KeyboardEvent) => {
    if (e.isComposing) return;
    const key = e.key.toLowerCase();
    if (key === "k" && (e.ctrlKey || e.metaKey) && !e.altKey) {
      const otherModal = actions.modalOpen() || (!actions.commandCenterOpen() && dialogOpen(doc));
      if (otherModal && !actions.commandCenterOpen()) return;
      e.preventDefault();
      actions.toggleCommandCenter();
      return;
    }
    if (e.metaKey || e.ctrlKey || e.altKey || typing(e) || actions.modalOpen() || actions.commandCenterOpen() || dialogOpen(doc)) {
      return;
    }
    if (key === "g") {
      gAt = now();
      return;
    }
    const chord = now() - gAt <= CHORD_MS;
    gAt = -Infinity;
    // A key that acts is not typed as well: the drawer's name field takes the focus before the
    // key's character arrives.
    if (chord) {
      const screen = ALL_SCREENS.find((s) => s.letter === key);
      if (screen) {
        e.preventDefault();
        actions.openScreen(screen.id);
      }
    } else if (key === "n") {
      e.preventDefault();
      actions.newProfile();
    }
  };
  doc.addEventListener("keydown", onKey);
  return () => doc.removeEventListener("keydown", onKey);
}
