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
