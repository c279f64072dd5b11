// The usual keys of undo and redo: Control (or Command) with Z undoes; with Y, or with Shift and
// Z, redoes. A text field keeps them for its own text, and a modal dialog keeps every key.
export type HistoryAction = "undo" | "redo";

export interface HistoryKey {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
  isComposing?: boolean;
}

export function historyAction(e: HistoryKey): HistoryAction | null {
  if (e.isComposing || e.altKey || e.ctrlKey === e.metaKey) return null;
  const key = e.key.toLowerCase();
  if (key === "z") return e.shiftKey ? "redo" : "undo";
  if (key === "y" && e.ctrlKey && !e.shiftKey) return "redo";
  return null;
}

// The element has its own undo (a field's text), or sits in a dialog over the studio.
export function keyKeptBy(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false;
  if (target instanceof HTMLElement && target.isContentEditable) return true;
  return target.closest('input, textarea, select, [role="dialog"][aria-modal="true"], [role="alertdialog"]') !== null;
}
