// What a rewrite of a stored workflow changes in it, step by step, as the user is shown it
// before keeping it: a step the rewrite kept has the id of the step it stands for.

import type { WorkflowDefinition, WorkflowNode } from "../../bindings";
import { canonical } from "./model";

export type StepChange = { change: "kept" } | { change: "changed"; before: WorkflowNode } | { change: "new" };

export interface RewriteChanges {
  // By step id of the rewrite.
  steps: ReadonlyMap<string, StepChange>;
  // The steps of the version it was made from that it no longer has, in their order.
  removed: WorkflowNode[];
}

// What a step runs as: its kind, its policy and whether it is switched off.
const runsAs = (n: WorkflowNode) => canonical({ kind: n.kind, policy: n.policy, disabled: (n as { data?: { disabled?: unknown } }).data?.disabled === true });

export function rewriteChanges(base: WorkflowDefinition, rewrite: WorkflowDefinition): RewriteChanges {
  const before = new Map(base.nodes.map((n) => [n.id, n]));
  const steps = new Map<string, StepChange>();
  for (const n of rewrite.nodes) {
    const was = before.get(n.id);
    steps.set(n.id, !was ? { change: "new" } : runsAs(was) === runsAs(n) ? { change: "kept" } : { change: "changed", before: was });
  }
  const kept = new Set(rewrite.nodes.map((n) => n.id));
  return { steps, removed: base.nodes.filter((n) => !kept.has(n.id)) };
}
