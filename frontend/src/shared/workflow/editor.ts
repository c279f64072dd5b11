// The open workflow in the studio: its canvas, what it is called, and the undo history.

import { createStore } from "zustand/vanilla";
import { useStore } from "zustand";

import type { JsonValue, WorkflowDefinition, WorkflowParameter } from "../../bindings";
import { autoArrange, fromDefinition, newWorkflowNodes, PALETTE, placeAfter, randomId, roleOf, swapNodes, type ArrangeMode, type EditorEdge, type EditorNode, type Placement, type StepTitle } from "./model";

export const HISTORY_LIMIT = 30;
export const FIELD_GROUP_MS = 600;

interface Snapshot {
  nodes: EditorNode[];
  edges: EditorEdge[];
}

export type LeftTab = "library" | "outline" | "issues" | "analysis";
export type CanvasViewMode = "canvas" | "split" | "outline";

export interface EditorState {
  nodes: EditorNode[];
  edges: EditorEdge[];
  selectedNodeId: string | null;
  selectedEdgeId: string | null;
  copiedNode: EditorNode | null;
  activeFlowId: string | null;
  flowName: string;
  description: string;
  author: string;
  parameters: WorkflowParameter[];
  variables: Record<string, JsonValue>;
  isDirty: boolean;
  past: Snapshot[];
  future: Snapshot[];
  leftPanelTab: LeftTab;
  // The tab a refused run left for the issues, to go back to once nothing blocks the run.
  issuesFrom: LeftTab | null;
  canvasViewMode: CanvasViewMode;
  // The assistant's draft on the canvas, until it is saved.
  draftFlowId: string | null;
  // The stored version (its updated_at) the canvas was opened or last saved as; a save names it,
  // so that one made over a version saved elsewhere meanwhile is refused.
  storedVersion: string | null;
  // The run started from the studio, whose node statuses colour the canvas.
  runId: string | null;
  // Counts the workflows put on the canvas (opened, restored, new): the view fits each one.
  opened: number;

  loadFlow: (def: WorkflowDefinition, title: StepTitle) => void;
  // A workflow put back on the canvas with its unsaved state (an update restart, the assistant's
  // draft): loaded as loadFlow does, and dirty.
  restoreDraft: (def: WorkflowDefinition, title: StepTitle, fromAgent?: boolean) => void;
  resetFlow: (startLabel: string) => void;
  setMeta: (patch: Partial<Pick<EditorState, "flowName" | "description" | "author" | "activeFlowId">>) => void;
  setNodes: (nodes: EditorNode[], record?: boolean) => void;
  addNode: (type: string, label: string, at?: { x: number; y: number }) => string;
  // A step added after `after` (see placeAfter), as one step of the history; without `after`, or
  // when it is gone, the step is added as addNode adds it.
  addStepAfter: (type: string, label: string, after: string | null) => { id: string; placement: Placement | null };
  deleteNode: (id: string) => void;
  duplicateNode: (id: string) => void;
  copyNode: (id: string) => void;
  pasteNode: (at?: { x: number; y: number }) => void;
  toggleDisabled: (id: string) => void;
  editField: (id: string, field: string, value: unknown) => void;
  connect: (edge: EditorEdge) => void;
  reconnect: (oldId: string, edge: EditorEdge) => void;
  deleteEdge: (id: string) => void;
  // Steps (with their edges) and edges removed at once: one step of the history.
  deleteElements: (nodeIds: readonly string[], edgeIds: readonly string[]) => void;
  arrange: (mode: ArrangeMode) => void;
  // False when the two steps cannot change places.
  swap: (a: string, b: string) => boolean;
  setViewMode: (mode: CanvasViewMode) => void;
  undo: () => void;
  redo: () => void;
  // One element is selected at a time: a step or an edge.
  select: (id: string | null) => void;
  selectEdge: (id: string | null) => void;
  setTab: (tab: LeftTab) => void;
  // The issues of a refused run, shown over the tab in view until they are mended.
  showIssues: () => void;
  setRun: (runId: string | null) => void;
  markSaved: (id: string, version?: string | null) => void;
  // The stored workflow `id` was deleted. When it is the open one it stays on the canvas as a
  // new workflow with unsaved changes: a save stores it anew, never back under the deleted id.
  forgetStored: (id: string) => void;
}

// What the canvas held the last time it had no unsaved changes (loaded, saved or new).
type Clean = Pick<EditorState, "nodes" | "edges" | "flowName" | "description" | "author" | "parameters" | "variables">;
const sameAsClean = (s: EditorState, clean: Clean | null): boolean =>
  clean !== null && (Object.keys(clean) as (keyof Clean)[]).every((k) => s[k] === clean[k]);

export function createEditorStore(now: () => number = Date.now) {
  let groupTimer: ReturnType<typeof setTimeout> | null = null;
  const closeGroup = () => {
    if (groupTimer) clearTimeout(groupTimer);
    groupTimer = null;
  };
  let clean: Clean | null = null;
  // Undo and redo that come back to the clean state are no unsaved changes.
  const travelled = (s: EditorState, to: Snapshot): boolean => !sameAsClean({ ...s, ...to }, clean);
  const store = createStore<EditorState>((set, get) => {
    const snapshot = (): Snapshot => ({ nodes: get().nodes, edges: get().edges });
    // A change recorded for undo; it also closes a running group of field edits.
    const record = (next: Partial<EditorState>) => {
      closeGroup();
      set((s) => ({ ...next, past: [...s.past, snapshot()].slice(-HISTORY_LIMIT), future: [], isDirty: true }));
    };
    return {
      nodes: newWorkflowNodes(),
      edges: [],
      selectedNodeId: null,
      selectedEdgeId: null,
      copiedNode: null,
      activeFlowId: null,
      flowName: "",
      description: "",
      author: "",
      parameters: [],
      variables: {},
      isDirty: false,
      past: [],
      future: [],
      leftPanelTab: "library",
      issuesFrom: null,
      canvasViewMode: "canvas",
      draftFlowId: null,
      storedVersion: null,
      runId: null,
      opened: 0,

      loadFlow: (def, title) => {
        closeGroup();
        const { nodes, edges } = fromDefinition(def, title);
        // A run's step statuses belong to its own workflow: another one shows none.
        const runId = def.id === get().activeFlowId ? get().runId : null;
        set({
          runId,
          nodes,
          edges,
          activeFlowId: def.id,
          flowName: def.name,
          description: def.description ?? "",
          author: def.author ?? "",
          parameters: def.parameters ?? [],
          variables: def.variables ?? {},
          selectedNodeId: null,
          selectedEdgeId: null,
          past: [],
          future: [],
          isDirty: false,
          draftFlowId: null,
          storedVersion: def.updated_at || null,
          opened: get().opened + 1,
        });
      },
      restoreDraft: (def, title, fromAgent = false) => {
        // A draft of the open workflow is edited from the version that was open; another one's
        // version is not known.
        const before = get();
        const version = def.id === before.activeFlowId ? before.storedVersion : null;
        get().loadFlow(def, title);
        set({ isDirty: true, draftFlowId: fromAgent ? def.id : null, storedVersion: version });
      },
      resetFlow: (startLabel) => {
        closeGroup();
        set({ runId: null, nodes: newWorkflowNodes(startLabel), edges: [], activeFlowId: null, flowName: "", description: "", author: "", parameters: [], variables: {}, selectedNodeId: null, selectedEdgeId: null, past: [], future: [], isDirty: false, draftFlowId: null, storedVersion: null, opened: get().opened + 1 });
      },
      setMeta: (patch) => set({ ...patch, isDirty: true }),
      // Dragging moves nodes without a history entry per frame; the drop records one.
      setNodes: (nodes, withHistory = false) => (withHistory ? record({ nodes }) : set({ nodes, isDirty: true })),
      addNode: (type, label, at) => {
        const entry = PALETTE.find((p) => p.type === type);
        const id = randomId("node-", now());
        const last = get().nodes[get().nodes.length - 1];
        const position = at ?? { x: (last?.position.x ?? 250), y: (last?.position.y ?? 0) + 140 };
        record({ nodes: [...get().nodes, { id, type, position, data: { ...(entry?.data() ?? {}), label } }], selectedNodeId: id, selectedEdgeId: null });
        return id;
      },
      addStepAfter: (type, label, after) => {
        const entry = PALETTE.find((p) => p.type === type);
        const node: EditorNode = { id: randomId("node-", now()), type, position: { x: 0, y: 0 }, data: { ...(entry?.data() ?? {}), label } };
        const placed = after ? placeAfter(get().nodes, get().edges, after, node) : null;
        if (!placed) return { id: get().addNode(type, label), placement: null };
        record({ nodes: placed.nodes, edges: placed.edges, selectedNodeId: node.id, selectedEdgeId: null });
        return { id: node.id, placement: placed.placement };
      },
      deleteNode: (id) => get().deleteElements([id], []),
      duplicateNode: (id) => {
        const n = get().nodes.find((x) => x.id === id);
        if (!n) return;
        record({ nodes: [...get().nodes, copyOf(n, { x: n.position.x + 35, y: n.position.y + 35 }, now())] });
      },
      copyNode: (id) => set({ copiedNode: get().nodes.find((n) => n.id === id) ?? null }),
      pasteNode: (at) => {
        const n = get().copiedNode;
        if (!n) return;
        // One start node per workflow.
        if (roleOf(n.type) === "start" && get().nodes.some((x) => roleOf(x.type) === "start")) return;
        record({ nodes: [...get().nodes, copyOf(n, at ?? { x: n.position.x + 40, y: n.position.y + 40 }, now())] });
      },
      toggleDisabled: (id) => record({ nodes: get().nodes.map((n) => (n.id === id ? { ...n, data: { ...n.data, disabled: !n.data.disabled } } : n)) }),
      editField: (id, field, value) => {
        // The state before the first edit of a group is what undo returns to.
        if (!groupTimer) set((s) => ({ past: [...s.past, snapshot()].slice(-HISTORY_LIMIT), future: [] }));
        else clearTimeout(groupTimer);
        groupTimer = setTimeout(() => (groupTimer = null), FIELD_GROUP_MS);
        set((s) => ({
          isDirty: true,
          nodes: s.nodes.map((n) => {
            if (n.id !== id) return n;
            const data = { ...n.data, [field]: value };
            // A label the user writes is theirs: it no longer follows the language.
            if (field === "label") delete data.labelGenerated;
            return { ...n, data };
          }),
        }));
      },
      connect: (edge) => record({ edges: [...get().edges, edge] }),
      reconnect: (oldId, edge) => record({ edges: [...get().edges.filter((e) => e.id !== oldId), edge] }),
      deleteEdge: (id) => get().deleteElements([], [id]),
      deleteElements: (nodeIds, edgeIds) => {
        const s = get();
        const gone = new Set(nodeIds.filter((id) => s.nodes.some((n) => n.id === id)));
        const cut = new Set(edgeIds);
        const edges = s.edges.filter((e) => !cut.has(e.id) && !gone.has(e.source) && !gone.has(e.target));
        // Nothing that is still there: no history entry.
        if (gone.size === 0 && edges.length === s.edges.length) return;
        record({
          nodes: gone.size ? s.nodes.filter((n) => !gone.has(n.id)) : s.nodes,
          edges,
          selectedNodeId: s.selectedNodeId && gone.has(s.selectedNodeId) ? null : s.selectedNodeId,
          selectedEdgeId: s.selectedEdgeId && !edges.some((e) => e.id === s.selectedEdgeId) ? null : s.selectedEdgeId,
        });
      },
      arrange: (mode) => record({ nodes: autoArrange(get().nodes, get().edges, mode) }),
      swap: (a, b) => {
        const next = swapNodes(get().nodes, get().edges, a, b);
        if (!next) return false;
        record(next);
        return true;
      },
      setViewMode: (mode) => set({ canvasViewMode: mode }),
      undo: () => {
        closeGroup();
        const s = get();
        const prev = s.past[s.past.length - 1];
        if (!prev) return;
        set({ ...prev, past: s.past.slice(0, -1), future: [...s.future, snapshot()].slice(-HISTORY_LIMIT), isDirty: travelled(s, prev) });
      },
      redo: () => {
        closeGroup();
        const s = get();
        const next = s.future[s.future.length - 1];
        if (!next) return;
        set({ ...next, future: s.future.slice(0, -1), past: [...s.past, snapshot()].slice(-HISTORY_LIMIT), isDirty: travelled(s, next) });
      },
      select: (id) => set({ selectedNodeId: id, selectedEdgeId: null }),
      selectEdge: (id) => set({ selectedEdgeId: id, selectedNodeId: null }),
      setTab: (tab) => set({ leftPanelTab: tab, issuesFrom: null }),
      showIssues: () => set((s) => ({ leftPanelTab: "issues", issuesFrom: s.leftPanelTab === "issues" ? s.issuesFrom : s.leftPanelTab })),
      setRun: (runId) => set({ runId }),
      markSaved: (id, version) =>
        set((s) => ({ activeFlowId: id, isDirty: false, draftFlowId: s.draftFlowId === id ? null : s.draftFlowId, ...(version !== undefined ? { storedVersion: version } : {}) })),
      forgetStored: (id) => {
        if (get().activeFlowId !== id) return;
        // Nothing on the canvas is stored now: no undo brings it back to a saved state.
        clean = null;
        set({ activeFlowId: null, storedVersion: null, draftFlowId: null, isDirty: true });
      },
    };
  });
  // Whatever path clears the mark (a load, a save, New), the canvas as it is then is the clean one.
  const keepClean = (s: EditorState) => {
    if (!s.isDirty) clean = { nodes: s.nodes, edges: s.edges, flowName: s.flowName, description: s.description, author: s.author, parameters: s.parameters, variables: s.variables };
  };
  keepClean(store.getState());
  store.subscribe(keepClean);
  return store;
}

function copyOf(n: EditorNode, position: { x: number; y: number }, now: number): EditorNode {
  const label = typeof n.data.label === "string" ? n.data.label : "";
  const { labelGenerated: _generated, executionStatus: _status, ...data } = n.data;
  return { id: randomId("node-", now), type: n.type, position, data: { ...data, label: `${label} (Copy)` } };
}

export const editorStore = createEditorStore();

export function useEditor<T>(select: (s: EditorState) => T): T {
  return useStore(editorStore, select);
}
