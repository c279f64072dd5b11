import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import type { WorkflowDefinition } from "../../bindings";
import { createEditorStore, FIELD_GROUP_MS, HISTORY_LIMIT } from "./editor";

describe("editor history", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("groups field edits until 600 ms pass, and any other change closes the group", () => {
    const store = createEditorStore();
    const id = store.getState().addNode("typeText", "Type");
    const edit = (text: string) => store.getState().editField(id, "text", text);
    edit("a");
    edit("ab");
    vi.advanceTimersByTime(FIELD_GROUP_MS - 1);
    edit("abc");
    vi.advanceTimersByTime(FIELD_GROUP_MS);
    edit("abcd");
    store.getState().undo();
    expect(store.getState().nodes[1]!.data.text).toBe("abc");
    store.getState().undo();
    expect(store.getState().nodes[1]!.data.text).toBe("");
    store.getState().redo();
    expect(store.getState().nodes[1]!.data.text).toBe("abc");
  });

  it("says unsaved changes only away from the saved state, however undo and redo get there", () => {
    const store = createEditorStore();
    const s = () => store.getState();
    const dirty: boolean[] = [];
    s().addNode("reload", "one");
    s().markSaved("wf");
    s().addNode("reload", "two");
    dirty.push(s().isDirty);
    s().undo(); // back to what was saved
    dirty.push(s().isDirty);
    s().redo();
    dirty.push(s().isDirty);
    s().undo();
    s().undo(); // before the save
    dirty.push(s().isDirty);
    s().redo(); // the saved state again
    dirty.push(s().isDirty);
    s().setMeta({ flowName: "Renamed" }); // not in the history: undo does not take it back
    s().addNode("reload", "three");
    s().undo();
    dirty.push(s().isDirty);
    expect(dirty).toEqual([true, false, true, true, false, true]);
  });

  it("keeps at most 30 undo states", () => {
    const store = createEditorStore();
    for (let i = 0; i < HISTORY_LIMIT + 5; i++) store.getState().addNode("reload", `n${i}`);
    expect(store.getState().past).toHaveLength(HISTORY_LIMIT);
    for (let i = 0; i < HISTORY_LIMIT + 5; i++) store.getState().undo();
    expect(store.getState().nodes).toHaveLength(1 + 5);
  });

  it("copies get a new identifier, an offset and ' (Copy)'; a second start node is not pasted", () => {
    const store = createEditorStore(() => 36 ** 4);
    const id = store.getState().addNode("reload", "Again", { x: 10, y: 20 });
    store.getState().duplicateNode(id);
    store.getState().copyNode(id);
    store.getState().pasteNode();
    const [, , dup, pasted] = store.getState().nodes;
    expect(dup).toMatchObject({ position: { x: 45, y: 55 }, data: { label: "Again (Copy)" } });
    expect(pasted).toMatchObject({ position: { x: 50, y: 60 } });
    expect(dup!.id).toMatch(/^node-10000-[0-9a-z]{4}$/);
    store.getState().copyNode("node-start");
    store.getState().pasteNode();
    expect(store.getState().nodes).toHaveLength(4);
  });

  it("deleting a node takes its edges; editing a label stops it following the language", () => {
    const store = createEditorStore();
    const id = store.getState().addNode("reload", "R");
    store.getState().connect({ id: "e", source: "node-start", target: id });
    store.setState({ nodes: store.getState().nodes.map((n) => ({ ...n, data: { ...n.data, labelGenerated: true } })) });
    store.getState().editField("node-start", "label", "Go");
    expect(store.getState().nodes[0]!.data).not.toHaveProperty("labelGenerated");
    store.getState().deleteNode(id);
    expect(store.getState().edges).toEqual([]);
    expect(store.getState().isDirty).toBe(true);
  });

  it("a step added after one that leads on goes between the two, and one undo takes it all back", () => {
    const store = createEditorStore();
    const next = store.getState().addNode("reload", "Next", { x: 250, y: 290 });
    const far = store.getState().addNode("hover", "Far", { x: 250, y: 430 });
    store.getState().connect({ id: "e1", source: "node-start", target: next });
    store.getState().connect({ id: "e2", source: next, target: far });
    const before = { nodes: store.getState().nodes, edges: store.getState().edges, past: store.getState().past.length };
    const { id, placement } = store.getState().addStepAfter("wait", "Wait", "node-start");
    const s = store.getState();
    expect(placement).toBe("between");
    expect(s.edges.map((e) => `${e.source}>${e.target}`).sort()).toEqual([`node-start>${id}`, `${id}>${next}`, `${next}>${far}`].sort());
    // The added step takes the place of the next one; what follows moves on by the same distance.
    expect(s.nodes.find((n) => n.id === id)!.position).toEqual({ x: 250, y: 290 });
    expect(s.nodes.find((n) => n.id === next)!.position).toEqual({ x: 250, y: 430 });
    expect(s.nodes.find((n) => n.id === far)!.position).toEqual({ x: 250, y: 570 });
    expect(s.selectedNodeId).toBe(id);
    expect(s.past).toHaveLength(before.past + 1);
    store.getState().undo();
    expect(store.getState().nodes).toBe(before.nodes);
    expect(store.getState().edges).toBe(before.edges);
  });

  it.each([
    ["a step that ends the workflow is followed by the new one", "reload", "after", 1],
    ["a condition gets it beside, unconnected", "condition", "beside", 0],
    ["a loop gets it beside, unconnected", "loop", "beside", 0],
  ] as const)("%s", (_name, type, placement, edges) => {
    const store = createEditorStore();
    const from = store.getState().addNode(type, "From", { x: 100, y: 100 });
    const r = store.getState().addStepAfter("wait", "Wait", from);
    expect(r.placement).toBe(placement);
    expect(store.getState().edges.filter((e) => e.source === from && e.target === r.id)).toHaveLength(edges);
    const at = store.getState().nodes.find((n) => n.id === r.id)!.position;
    expect(at.y).toBeGreaterThan(100);
  });

  it("a loop's way back is not moved along when a step goes in before it", () => {
    const store = createEditorStore();
    const loop = store.getState().addNode("loop", "Loop", { x: 250, y: 290 });
    const body = store.getState().addNode("reload", "Body", { x: 250, y: 430 });
    store.getState().connect({ id: "a", source: "node-start", target: loop });
    store.getState().connect({ id: "b", source: loop, target: body, sourceHandle: "loop_body" });
    store.getState().connect({ id: "c", source: body, target: loop });
    store.getState().addStepAfter("wait", "Wait", body);
    const s = store.getState();
    // Body → Wait → Loop: the loop, which also leads to the body, stays where it was.
    expect(s.nodes.find((n) => n.id === loop)!.position).toEqual({ x: 250, y: 290 });
    expect(s.edges.some((e) => e.source === body && e.target === loop)).toBe(false);
  });

  it("deleting a selected edge and steps is one history entry; an edge already gone records none", () => {
    const store = createEditorStore();
    const a = store.getState().addNode("reload", "A");
    const b = store.getState().addNode("reload", "B");
    store.getState().connect({ id: "e1", source: "node-start", target: a });
    store.getState().connect({ id: "e2", source: a, target: b });
    store.getState().selectEdge("e1");
    expect(store.getState().selectedNodeId).toBeNull();
    const past = store.getState().past.length;
    store.getState().deleteElements([b], ["e1", "e2"]);
    expect(store.getState().edges).toEqual([]);
    expect(store.getState().nodes.map((n) => n.id)).toEqual(["node-start", a]);
    expect(store.getState().selectedEdgeId).toBeNull();
    expect(store.getState().past).toHaveLength(past + 1);
    store.getState().deleteEdge("e1");
    expect(store.getState().past).toHaveLength(past + 1);
    store.getState().undo();
    expect(store.getState().edges.map((e) => e.id)).toEqual(["e1", "e2"]);
  });
});

describe("editor run", () => {
  const flow = (id: string): WorkflowDefinition => ({
    schema_version: 1, id, name: id, description: "", author: "", created_at: "", updated_at: "", checksum: "", parameters: [], variables: {}, nodes: [], edges: [],
  });
  const title = () => "Step";

  it("keeps its run for the same workflow only: New and another workflow show none", () => {
    const store = createEditorStore();
    store.getState().loadFlow(flow("wf-a"), title);
    store.getState().setRun("run-1");
    store.getState().loadFlow(flow("wf-a"), title);
    expect(store.getState().runId).toBe("run-1");
    store.getState().loadFlow(flow("wf-b"), title);
    expect(store.getState().runId).toBeNull();
    store.getState().loadFlow(flow("wf-b"), title);
    store.getState().setRun("run-2");
    store.getState().resetFlow("Start");
    expect(store.getState().runId).toBeNull();
  });
});

describe("editor and the stored workflow", () => {
  const flow = (id: string): WorkflowDefinition => ({
    schema_version: 1, id, name: id, description: "", author: "", created_at: "", updated_at: "2026-01-01T00:00:00Z", checksum: "", parameters: [], variables: {}, nodes: [], edges: [],
  });

  it("the open workflow deleted stays on the canvas as new and unsaved, whatever undo does; another one deleted changes nothing", () => {
    const store = createEditorStore();
    store.getState().loadFlow(flow("wf-a"), () => "Step");
    store.getState().forgetStored("wf-b");
    expect(store.getState()).toMatchObject({ activeFlowId: "wf-a", isDirty: false, storedVersion: "2026-01-01T00:00:00Z" });
    store.getState().addNode("reload", "R");
    store.getState().forgetStored("wf-a");
    expect(store.getState()).toMatchObject({ activeFlowId: null, storedVersion: null, isDirty: true });
    store.getState().undo(); // back to the canvas as it was loaded: still nothing stored
    expect(store.getState().isDirty).toBe(true);
  });

  it("issues shown for a refused run go back to the tab in view; a tab chosen since is kept", () => {
    const store = createEditorStore();
    store.getState().setTab("outline");
    store.getState().showIssues();
    store.getState().showIssues();
    expect(store.getState()).toMatchObject({ leftPanelTab: "issues", issuesFrom: "outline" });
    store.getState().setTab("analysis");
    expect(store.getState()).toMatchObject({ leftPanelTab: "analysis", issuesFrom: null });
  });
});
