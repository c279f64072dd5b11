import type { MacroSequence } from "../../bindings";

// The hub's one open dialog at a time.
export type HubDialog =
  | { kind: "confirm"; title: string; body: string; resolve: (yes: boolean) => void }
  | { kind: "navigate" }
  | { kind: "launch"; mode: "chrome" | "light" }
  | { kind: "group" }
  | { kind: "macro"; sequences: MacroSequence[] }
  | { kind: "workflow" }
  | { kind: "clone" }
  | { kind: "batch-workflow" };

// A yes/no question through the hub's dialog, as the batch actions ask it.
export const confirm = (open: (d: HubDialog) => void) => (title: string, body: string) =>
  new Promise<boolean>((resolve) => open({ kind: "confirm", title, body, resolve }));
