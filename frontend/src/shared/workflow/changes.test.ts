import { describe, expect, it } from "vitest";

import type { WorkflowDefinition, WorkflowNode } from "../../bindings";
import { rewriteChanges } from "./changes";

const node = (id: string, kind: WorkflowNode["kind"], extra: Partial<WorkflowNode> & { data?: unknown } = {}): WorkflowNode =>
  ({ id, position: { x: 0, y: 0 }, policy: { continue_on_error: false }, kind, ...extra }) as WorkflowNode;
const flow = (nodes: WorkflowNode[]): WorkflowDefinition => ({
  schema_version: 1, id: "w", name: "w", description: "", author: "", created_at: "", updated_at: "", checksum: "", parameters: [], variables: {}, nodes, edges: [],
});
const shot = (mode: "FullPage" | "Viewport") => ({ type: "Screenshot" as const, config: { mode, clip: null, format: "Png" as const } });

describe("what a rewrite changes", () => {
  it("tells kept, changed and new steps by id, and lists the steps it dropped", () => {
    const base = flow([
      node("a", { type: "Start" }),
      node("b", shot("FullPage"), { data: { label: "Whole page" } }),
      node("c", { type: "Reload" }),
      node("d", { type: "Reload" }, { policy: { max_retries: 2, continue_on_error: false } }),
    ]);
    const rewrite = flow([
      // Another position and label is the same step; a null member is none.
      node("a", { type: "Start" }, { position: { x: 9, y: 9 }, policy: { timeout_ms: null, continue_on_error: false } }),
      node("b", shot("Viewport"), { data: { label: "Whole page" } }),
      node("d", { type: "Reload" }),
      node("n", { type: "Reload" }),
    ]);
    const { steps, removed } = rewriteChanges(base, rewrite);
    expect(Object.fromEntries([...steps].map(([id, c]) => [id, c.change]))).toEqual({ a: "kept", b: "changed", d: "changed", n: "new" });
    expect(steps.get("b")).toMatchObject({ before: { kind: shot("FullPage") } });
    expect(removed.map((n) => n.id)).toEqual(["c"]);
  });
});
