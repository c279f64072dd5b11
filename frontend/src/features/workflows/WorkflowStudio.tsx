import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, useSyncExternalStore, type RefObject } from "react";
import {
  Background,
  Controls,
  Handle,
  MiniMap,
  Position,
  ReactFlow,
  useReactFlow,
  type Connection as FlowConnection,
  type Edge,
  type EdgeChangeset,
  type Node,
  NodeChangeset,
  type NodeProps,
} from "@xyflow/react";
import { createStore } from "zustand/vanilla";
import { useStore } from "zustand";
import "@xyflow/react/dist/style.css";
import "./studio.css";

import { commands, type WorkflowDefinition, type WorkflowParameter } from "../../bindings";
import { checkAction } from "../../shared/actionChecks";
import { addedBesideText, discardChangesText, refusalText, runFailureText, runStartedText } from "../../shared/messages";
import { requestRunParameters } from "../../shared/runParameters";
import { currentLang, t as tt, useT } from "../../i18n";
import { errorText } from "../../ipc/errors";
import { uiStore } from "../../shared/ui";
import { Dialog } from "../../ui/Dialog";
import { AlreadyActiveError, isRunning, profilesStore, useProfiles } from "../../shared/profiles";
import { runsStore, useRuns } from "../../shared/runs";
import { editorStore, useEditor } from "../../shared/workflow/editor";
import { say, stepTitle } from "../../shared/workflow/labels";
import {
  bindParameters,
  canSwap,
  checkConnection,
  downloadName,
  firstTooLong,
  ImportError,
  labelOf,
  outline,
  PALETTE,
  parseImport,
  roleOf,
  toBase64,
  toDefinition,
  validate,
  type ArrangeMode,
  type Category,
  type EditorEdge,
  type EditorNode,
  type Issue,
} from "../../shared/workflow/model";
import { copyName, copyWords, isChangedElsewhere, isWorkflowGone, nameBeside, workflowReadText, workflowsStore, useWorkflows } from "../../shared/workflows";
import { CHOICES, fieldsOf, type FieldSpec } from "./fields";
import { TEMPLATES } from "./templates";
import { AnalysisPanel, AssignDialog, ChoiceField, ClipFields, DraftDialog, JsonField, PickButton, TemplateGallery } from "./StudioExtras";
import { followDrag, placed, type Held } from "./drag";
import { historyAction, keyKeptBy } from "./historyKeys";
import { clearOfBand, fitFor, type Fit } from "./canvasFit";
import { browserSchedule, warmCanvas } from "./warm";
import { isSecretParameter } from "../../shared/runParameters";
import { toastDockRef } from "../../shared/toastDock";

const CATEGORIES: readonly Category[] = ["Navigation", "Mouse", "Keyboard", "Timing", "Logic", "Data", "Workflow"];

const toast = (type: "success" | "error" | "warning" | "info", titleKey: string, message?: string, values?: Record<string, string | number>) =>
  uiStore.getState().pushToast({ type, title: { key: titleKey, values }, message });


async function currentDefinition(): Promise<WorkflowDefinition> {
  const s = editorStore.getState();
  return toDefinition(s.nodes, s.edges, {
    id: s.activeFlowId,
    name: s.flowName.trim() || tt("workflows.untitled"),
    description: s.description,
    author: s.author,
    parameters: s.parameters,
    variables: s.variables,
  });
}

// ---------------------------------------------------------------------------------------------
// Canvas nodes

type FlowNode = Node<EditorNode["data"] & { status?: string; fallback?: string | null }>;

// Text widths change when a font (or a script's part of it) arrives after the steps were drawn.
// One listener for all the steps on the canvas.
let fontsLoaded = 0;
const fontWatchers = new Set<() => void>();
function onFontsLoaded() {
  fontsLoaded++;
  for (const changed of fontWatchers) changed();
}
function subscribeFonts(changed: () => void) {
  const fonts = typeof document !== "undefined" ? document.fonts : undefined;
  if (!fonts?.addEventListener) return () => {};
  if (fontWatchers.size === 0) fonts.addEventListener("loadingdone", onFontsLoaded);
  fontWatchers.add(changed);
  return () => {
    fontWatchers.delete(changed);
    if (fontWatchers.size === 0) fonts.removeEventListener("loadingdone", onFontsLoaded);
  };
}
const fontsVersion = () => fontsLoaded;

// Whether the text is wider than its box. A clip on every label splits each step into three
// paint chunks, and with hundreds of steps every drag frame then re-layers them all: only a label
// that does not fit gets its clip and ellipsis.
function useTooWide(text: string) {
  const ref = useRef<HTMLDivElement>(null);
  const [tooWide, setTooWide] = useState(false);
  const fonts = useSyncExternalStore(subscribeFonts, fontsVersion, fontsVersion);
  useLayoutEffect(() => {
    const el = ref.current;
    // The full text's width is reported with or without the clip.
    if (el) setTooWide(el.scrollWidth > el.clientWidth);
  }, [text, fonts]);
  return [ref, tooWide] as const;
}

const StepNode = memo(function StepNode({ id, type, data, selected }: NodeProps<FlowNode>) {
  const role = roleOf(type);
  const label = typeof data.label === "string" && data.label ? data.label : id;
  const [labelRef, labelTooWide] = useTooWide(label);
  const outputs = role === "condition" ? ["true", "false"] : role === "loop" ? ["loop_body", "complete"] : [null];
  return (
    <div
      className={`flow-node role-${role}${selected ? " selected" : ""}${data.disabled ? " disabled" : ""}`}
      data-testid="flow-node"
      data-node-id={id}
      data-status={data.status ?? "idle"}
      data-fallback={data.fallback ?? undefined}
    >
      {role !== "start" && <Handle type="target" position={Position.Top} className="in-flow" />}
      <div ref={labelRef} className={labelTooWide ? "flow-node-label too-wide" : "flow-node-label"}>
        {label}
      </div>
      {label !== stepTitle(type) && <div className="flow-node-type">{stepTitle(type)}</div>}
      {data.status && (
        <div className={`flow-node-status status-${data.status}${data.fallback ? " tone-warning" : ""}`}>
          {data.status === "success" && data.fallback ? tt(`workflows.node_fallback.${data.fallback}`) : tt(`workflows.node_status.${data.status}`)}
        </div>
      )}
      {outputs.map((h, i) =>
        h === null ? (
          <Handle key="out" type="source" position={Position.Bottom} className="in-flow" />
        ) : (
          <Handle key={h} id={h} type="source" position={Position.Bottom} style={{ left: `${30 + i * 40}%` }} data-testid={`handle-${h}`} title={h} />
        ),
      )}
    </div>
  );
});

const NODE_TYPES = new Proxy({} as Record<string, typeof StepNode>, { get: () => StepNode, has: () => true });

// Props handed to the canvas keep their identity from one render to the next: a new function or
// array there redraws the whole graph at every frame of a drag.
// A padding given as a bare number is read as pixels: a fraction of one would leave the outer steps
// touching (and their selection ring and status rows cut at) the canvas's border.
const FIT: Fit = fitFor({ top: 0, bottom: 0, height: 0 }, []);
const DELETE_KEYS = ["Delete", "Backspace"];
// What a step dragged from the library carries.
export const STEP_DRAG_TYPE = "application/x-brindlecrest-step";
// A dropped step is centred on the pointer's tip, near its top (its label).
const DROP_OFFSET = { x: 100, y: 20 };
const MINIMAP_LIMIT = 200;
// Below this zoom a handle takes the pointer on its dot only (see studio.css).
const FAR_ZOOM = 0.5;
// Drawing only the steps in view mounts and measures steps again at every frame the view pans
// (a drag near the canvas's edge pans it): below this many steps, drawing them all costs less.
const CULL_LIMIT = 1000;

// A step dropped on the canvas was put where the person sees it: the view stays as it is.
let droppedStep = false;

// A step added is brought into view, when it is not in view already; a step dropped where the
// person wanted it stays under the pointer. A workflow opened is fitted to the view, whatever the
// zoom the one before left.
function FitOnCount({ count, area, fit }: { count: number; area: RefObject<HTMLDivElement | null>; fit: Fit }) {
  const flow = useReactFlow();
  const opened = useEditor((s) => s.opened);
  const last = useRef(count);
  const lastOpened = useRef(opened);
  // A fit still to make (whether for a workflow opened), kept over a re-render that cancels its timer.
  const pending = useRef<{ fresh: boolean } | null>(null);
  useEffect(() => {
    if (last.current !== count || lastOpened.current !== opened) {
      const fresh = lastOpened.current !== opened || pending.current?.fresh === true;
      last.current = count;
      lastOpened.current = opened;
      const dropped = droppedStep;
      droppedStep = false;
      pending.current = dropped && !fresh ? null : { fresh };
    }
    if (!pending.current) return;
    const { fresh } = pending.current;
    // After the new nodes are measured.
    const timer = setTimeout(() => {
      pending.current = null;
      const box = area.current?.getBoundingClientRect();
      const nodes = flow.getNodes();
      if (box && nodes.length) {
        const a = flow.screenToFlowPosition({ x: box.left, y: box.top });
        const b = flow.screenToFlowPosition({ x: box.right, y: box.bottom });
        // In view means clear of the border, and of the band where the controls and the minimap sit.
        const view = { x: a.x, y: a.y, width: b.x - a.x, height: b.y - a.y };
        if (!fresh && clearOfBand(fit, view, flow.getNodesBounds(nodes), flow.getZoom())) return;
      }
      void flow.fitView(fit);
    }, 50);
    return () => clearTimeout(timer);
  }, [count, opened, flow, area, fit]);
  return null;
}

// A step dragged from the library lands where it is dropped.
function DropTarget({ area }: { area: RefObject<HTMLDivElement | null> }) {
  const flow = useReactFlow();
  useEffect(() => {
    const el = area.current;
    if (!el) return;
    const over = (e: DragEvent) => {
      if (!e.dataTransfer?.types.includes(STEP_DRAG_TYPE)) return;
      e.preventDefault();
      e.dataTransfer.dropEffect = "copy";
    };
    const drop = (e: DragEvent) => {
      const type = e.dataTransfer?.getData(STEP_DRAG_TYPE);
      if (!type || !PALETTE.some((p) => p.type === type)) return;
      e.preventDefault();
      const at = flow.screenToFlowPosition({ x: e.clientX, y: e.clientY });
      addFromLibrary(type, { x: Math.round(at.x - DROP_OFFSET.x), y: Math.round(at.y - DROP_OFFSET.y) });
    };
    el.addEventListener("dragover", over);
    el.addEventListener("drop", drop);
    return () => {
      el.removeEventListener("dragover", over);
      el.removeEventListener("drop", drop);
    };
  }, [area, flow]);
  return null;
}

// Whenever another set of steps is drawn (another workflow, or steps added or removed): the
// one-off repaint of a fresh canvas is paid while idle (see warm.ts), after the view was fitted.
function WarmOnDraw({ count, area }: { count: number; area: RefObject<HTMLDivElement | null> }) {
  const flow = useEditor((s) => s.activeFlowId);
  useEffect(() => {
    if (count === 0) return;
    let stop = () => {};
    const timer = setTimeout(() => {
      stop = warmCanvas(() => [...(area.current?.querySelectorAll<HTMLElement>(".react-flow__node") ?? [])], browserSchedule);
    }, 100);
    return () => {
      clearTimeout(timer);
      stop();
    };
  }, [count, flow, area]);
  return null;
}

const Canvas = memo(function Canvas() {
  const nodes = useEditor((s) => s.nodes);
  const edges = useEditor((s) => s.edges);
  const selected = useEditor((s) => s.selectedNodeId);
  const selectedEdge = useEditor((s) => s.selectedEdgeId);
  const runId = useEditor((s) => s.runId);
  const statuses = useRuns((s) => (runId ? s.nodes[runId] : undefined));

  // The steps being dragged, where the pointer has them; the workflow learns of it at the drop.
  const [held, setHeld] = useState<Held | null>(null);
  const heldRef = useRef<Held | null>(null);

  // A step that did not change keeps its canvas object, so that a drag redraws the dragged
  // step only.
  const made = useRef(new WeakMap<EditorNode, { flow: FlowNode; selected: boolean; status: string | undefined; fallback: string | null }>());
  const flowNodes: FlowNode[] = useMemo(
    () =>
      nodes.map((n) => {
        const isSelected = n.id === selected;
        const status = statuses?.[n.id]?.status;
        const fallback = statuses?.[n.id]?.fallback ?? null;
        const had = made.current.get(n);
        let flow = had && had.selected === isSelected && had.status === status && had.fallback === fallback ? had.flow : null;
        if (!flow) {
          flow = { id: n.id, type: n.type, position: n.position, measured: n.measured, selected: isSelected, data: status ? { ...n.data, status, fallback } : n.data };
          made.current.set(n, { flow, selected: isSelected, status, fallback });
        }
        const at = held?.get(n.id);
        return at ? { ...flow, position: at, dragging: true } : flow;
      }),
    [nodes, selected, statuses, held],
  );
  const t = useT();
  // The steps' labels, for the edges' names: a drag does not change them.
  const names = useEditor((s) => s.nodes.map((n) => `${n.id}\u0000${labelOf(n)}`).join("\u0001"));
  const flowEdges: Edge[] = useMemo(() => {
    const labels = new Map(names.split("\u0001").map((pair) => pair.split("\u0000") as [string, string]));
    return edges.map((e) => ({
      id: e.id,
      source: e.source,
      target: e.target,
      sourceHandle: e.sourceHandle ?? null,
      label: e.sourceHandle ?? undefined,
      selected: e.id === selectedEdge,
      ariaLabel: t("workflows.edge_aria", { source: labels.get(e.source) ?? e.source, target: labels.get(e.target) ?? e.target }),
    }));
  }, [edges, selectedEdge, names, t]);

  const onNodesChange = useCallback((changeset: NodeChangeset<FlowNode>) => {
    const s = editorStore.getState();
    const changes = changeset.toArray();
    for (const c of changes) {
      if (c.type === "select" && c.selected) s.select(c.id);
      if (c.type === "remove") s.deleteNode(c.id);
    }
    // Measuring a node is no edit.
    const sized = changes.filter((c) => c.type === "dimensions");
    if (sized.length > 0) editorStore.setState({ nodes: new NodeChangeset<FlowNode>(sized).applyTo(editorStore.getState().nodes as unknown as FlowNode[]) as unknown as EditorNode[] });
    // A drag is, and its drop is one step of the history.
    const step = followDrag(heldRef.current, changes);
    if (step.held !== heldRef.current) {
      heldRef.current = step.held;
      setHeld(step.held);
    }
    if (step.drop) {
      const before = editorStore.getState().nodes;
      const moved = placed(before, step.drop);
      if (moved.some((n, i) => n !== before[i])) editorStore.getState().setNodes(moved, true);
    }
  }, []);
  const onEdgesChange = useCallback((changes: EdgeChangeset) => {
    for (const c of changes) {
      if (c.type === "select" && c.selected) editorStore.getState().selectEdge(c.id);
      if (c.type === "remove") editorStore.getState().deleteEdge(c.id);
    }
  }, []);
  // The Delete key removes what is selected, step or edge, as one step of the history.
  const onBeforeDelete = useCallback(async ({ nodes: gone, edges: cut }: { nodes: FlowNode[]; edges: Edge[] }) => {
    editorStore.getState().deleteElements(gone.map((n) => n.id), cut.map((e) => e.id));
    return false;
  }, []);
  const onConnect = useCallback((c: FlowConnection) => {
    const s = editorStore.getState();
    const refused = checkConnection(c, s.nodes, s.edges);
    if (refused) {
      toast("warning", "workflows.connection_refused", say(refused));
      return;
    }
    s.connect({ id: `edge-${c.source}-${c.sourceHandle ?? "out"}-${c.target}`, source: c.source, target: c.target, sourceHandle: c.sourceHandle ?? null, targetHandle: c.targetHandle ?? null });
  }, []);
  const onReconnect = useCallback((old: Edge, c: FlowConnection) => {
    const s = editorStore.getState();
    const refused = checkConnection(c, s.nodes, s.edges, old.id);
    if (refused) {
      toast("warning", "workflows.connection_refused", say(refused));
      return;
    }
    s.reconnect(old.id, { id: old.id, source: c.source, target: c.target, sourceHandle: c.sourceHandle ?? null, targetHandle: c.targetHandle ?? null });
  }, []);
  const onPaneClick = useCallback(() => editorStore.getState().select(null), []);
  const area = useRef<HTMLDivElement>(null);
  // The handles' hit area follows the zoom in steps (see studio.css), set once a move ends, not
  // at each frame of it.
  const onMoveEnd = useCallback((_: unknown, view: { zoom: number }) => {
    const el = area.current;
    if (!el) return;
    const far = view.zoom < FAR_ZOOM;
    const out = !far && view.zoom < 0.85;
    if (out !== el.hasAttribute("data-zoomed-out")) el.toggleAttribute("data-zoomed-out", out);
    if (far !== el.hasAttribute("data-zoomed-far")) el.toggleAttribute("data-zoomed-far", far);
  }, []);
  const onInit = useCallback((flow: { getViewport: () => { zoom: number } }) => onMoveEnd(null, flow.getViewport()), [onMoveEnd]);
  // The fit follows the room the controls and the minimap take, which follows the canvas's size.
  const [fit, setFit] = useState<Fit>(FIT);
  useLayoutEffect(() => {
    const el = area.current;
    if (!el) return;
    const measure = () => {
      const corners = [...el.querySelectorAll(".react-flow__minimap, .react-flow__controls")].map((c) => c.getBoundingClientRect());
      const next = fitFor(el.getBoundingClientRect(), corners);
      setFit((was) => (was.padding.top === next.padding.top ? was : next));
    };
    measure();
    const observer = new ResizeObserver(measure);
    for (const watched of [el, ...el.querySelectorAll(".react-flow__minimap, .react-flow__controls")]) observer.observe(watched);
    return () => observer.disconnect();
  }, []);

  return (
    <div className="studio-canvas" data-testid="studio-canvas" ref={area}>
      <ReactFlow
        nodes={flowNodes}
        edges={flowEdges}
        nodeTypes={NODE_TYPES}
        onNodesChange={onNodesChange}
        onEdgesChange={onEdgesChange}
        onConnect={onConnect}
        onReconnect={onReconnect}
        onPaneClick={onPaneClick}
        onBeforeDelete={onBeforeDelete}
        onMoveEnd={onMoveEnd}
        onInit={onInit}
        onlyRenderVisibleElements={nodes.length > CULL_LIMIT}
        fitView
        fitViewOptions={fit}
        minZoom={0.1}
        deleteKeyCode={DELETE_KEYS}
        selectNodesOnDrag={false}
      >
        <FitOnCount count={nodes.length} area={area} fit={fit} />
        <DropTarget area={area} />
        <WarmOnDraw count={nodes.length} area={area} />
        <Background />
        {/* Both at the top, where the notices stacking from the bottom never cover them. */}
        <Controls fitViewOptions={fit} position="top-left" orientation="horizontal" />
        {/* Past a few hundred steps the map redraws every step at each frame of a drag. */}
        {nodes.length <= MINIMAP_LIMIT && <MiniMap position="top-right" pannable zoomable />}
      </ReactFlow>
    </div>
  );
});

// ---------------------------------------------------------------------------------------------
// Side panels

// A step from the library: dropped at a place, it goes there; clicked while a step is selected,
// it follows that step (between it and the next one); clicked with nothing selected, below the
// last step. Where it went unconnected, a notice says so.
function addFromLibrary(type: string, at?: { x: number; y: number }) {
  const s = editorStore.getState();
  if (at) {
    droppedStep = true;
    s.addNode(type, stepTitle(type), at);
    return;
  }
  const from = s.selectedNodeId ? s.nodes.find((n) => n.id === s.selectedNodeId) : undefined;
  const { placement } = s.addStepAfter(type, stepTitle(type), from?.id ?? null);
  if (from && placement === "beside") {
    const role = roleOf(from.type);
    toast("info", "workflows.added_unconnected", addedBesideText(role === "condition" || role === "loop", stepTitle(type), labelOf(from)));
  }
}

const Palette = memo(function Palette() {
  const t = useT();
  return (
    <div className="palette" data-testid="palette">
      <p className="muted palette-hint" data-testid="palette-hint">{t("workflows.palette_hint")}</p>
      {CATEGORIES.map((cat) => (
        <section key={cat}>
          <h4>{t(`workflows.category.${cat.toLowerCase()}`)}</h4>
          {PALETTE.filter((p) => p.category === cat).map((p) => (
            <button
              key={p.type}
              data-testid={`palette-${p.type}`}
              draggable
              onDragStart={(e) => {
                e.dataTransfer.setData(STEP_DRAG_TYPE, p.type);
                e.dataTransfer.setData("text/plain", stepTitle(p.type));
                e.dataTransfer.effectAllowed = "copy";
              }}
              onClick={() => addFromLibrary(p.type)}
            >
              {stepTitle(p.type)}
            </button>
          ))}
        </section>
      ))}
    </div>
  );
});

function IssuesPanel({ issues }: { issues: Issue[] }) {
  const t = useT();
  if (issues.length === 0) return <p className="muted">{t("workflows.no_issues")}</p>;
  return (
    <ul className="issues" data-testid="issues">
      {issues.map((i, n) => (
        <li key={n} className={`issue issue-${i.severity}`} data-severity={i.severity} onClick={() => i.nodeId && editorStore.getState().select(i.nodeId)}>
          <b>{t(`workflows.severity.${i.severity}`)}</b> {say(i)}
        </li>
      ))}
    </ul>
  );
}

const OutlinePanel = memo(function OutlinePanel() {
  const t = useT();
  const nodes = useEditor((s) => s.nodes);
  const edges = useEditor((s) => s.edges);
  const byId = new Map(nodes.map((n) => [n.id, n]));
  return (
    <ol className="outline" data-testid="outline">
      {outline(nodes, edges).map((r) => (
        <li key={r.nodeId} style={{ paddingLeft: r.depth * 16 }} onClick={() => editorStore.getState().select(r.nodeId)}>
          <span className="mono">{r.number}</span> {r.branch && <em>{t(`workflows.branch.${r.branch.replace(" ", "_").toLowerCase()}`)}</em>} {labelOf(byId.get(r.nodeId)!)}
        </li>
      ))}
    </ol>
  );
});

const HIDDEN_FIELDS = new Set(["label", "kind", "disabled", "labelGenerated", "executionStatus", "input_parameters", "clip"]);

// The selected connection: which steps it joins, and how to remove it.
function EdgeProperties() {
  const t = useT();
  const edge = useEditor((s) => s.edges.find((e) => e.id === s.selectedEdgeId));
  const source = useEditor((s) => (edge ? s.nodes.find((n) => n.id === edge.source) : undefined));
  const target = useEditor((s) => (edge ? s.nodes.find((n) => n.id === edge.target) : undefined));
  if (!edge) return <p className="muted">{t("workflows.select_hint")}</p>;
  return (
    <div className="properties" data-testid="edge-properties">
      <h3>{t("workflows.edge_title")}</h3>
      <p>{t("workflows.edge_from_to", { source: source ? labelOf(source) : edge.source, target: target ? labelOf(target) : edge.target })}</p>
      <p className="muted">{t("workflows.edge_hint")}</p>
      <div className="panel-actions">
        <button className="danger" data-testid="delete-edge" onClick={() => editorStore.getState().deleteEdge(edge.id)}>{t("workflows.delete_edge")}</button>
      </div>
    </div>
  );
}

const Properties = memo(function Properties() {
  const t = useT();
  const id = useEditor((s) => s.selectedNodeId);
  // Its type and fields apart: a drag gives the node a new object on every move, these stay.
  const type = useEditor((s) => s.nodes.find((n) => n.id === s.selectedNodeId)?.type);
  const data = useEditor((s) => s.nodes.find((n) => n.id === s.selectedNodeId)?.data);
  const node = type !== undefined && data !== undefined ? { type, data } : undefined;
  // The neighbours along default-output edges that this step may change places with.
  const previous = useEditor((s) => s.edges.find((e) => e.target === s.selectedNodeId && canSwap(s.nodes, s.edges, e.source, e.target))?.source ?? null);
  const next = useEditor((s) => s.edges.find((e) => e.source === s.selectedNodeId && canSwap(s.nodes, s.edges, e.source, e.target))?.target ?? null);
  if (!id || !node) return <EdgeProperties />;
  const s = editorStore.getState();
  // A field the catalogue does not name shows under its own name.
  const fieldLabel = (key: string) => {
    const text = t(`workflows.field.${key}`);
    return text === `workflows.field.${key}` ? key : text;
  };
  // A wait node's own timeout is its kind's; the step's limit is kept apart.
  const policyKeys = [roleOf(node.type) === "wait" ? "policy_timeout_ms" : "timeout_ms", "max_retries", "continue_on_error"];
  const kind = fieldsOf(roleOf(node.type), node.data);
  const field = (key: string, value: unknown, spec?: FieldSpec) => {
    if (spec?.kind === "clip") return <ClipFields key={key} value={value} label={fieldLabel} onChange={(v) => s.editField(id, key, v)} />;
    if (spec?.kind === "json") return <JsonField key={key} field={key} value={value} label={fieldLabel(key)} onChange={(v) => s.editField(id, key, v)} />;
    if (spec?.kind === "selector" || (value && typeof value === "object" && "primary" in (value as object))) {
      const sel = (value && typeof value === "object" ? value : typeof value === "string" ? { primary: value } : {}) as Record<string, string>;
      return (
        <div key={key} className="selector-fields" data-field-group={key}>
          {spec && <span className="field-group-title">{fieldLabel(spec.optional ? "selector_optional" : "selector")}</span>}
          {(["primary", "fallback_xpath", "semantic_anchor"] as const).map((part) => (
            <label key={`${key}.${part}`}>
              <span>{t(`workflows.field.selector_${part}`)}</span>
              <input data-field={`${key}.${part}`} value={sel[part] ?? ""} onChange={(e) => s.editField(id, key, { ...sel, [part]: e.target.value })} />
            </label>
          ))}
          <PickButton onPicked={(picked) => s.editField(id, key, { ...sel, ...picked })} />
        </div>
      );
    }
    if (spec?.kind === "choice" || CHOICES[key]) return <ChoiceField key={key} field={key} value={value} label={fieldLabel(key)} onChange={(v) => s.editField(id, key, v)} />;
    if (spec?.kind === "bool" || typeof value === "boolean")
      return (
        <label key={key} className="switch">
          <input type="checkbox" data-field={key} checked={Boolean(value)} onChange={(e) => s.editField(id, key, e.target.checked)} />
          <span>{fieldLabel(key)}</span>
        </label>
      );
    const numeric = spec ? spec.kind === "number" : typeof value === "number";
    return (
      <label key={key}>
        <span>{fieldLabel(key)}</span>
        <input
          data-field={key}
          type={numeric ? "number" : "text"}
          value={value === null || value === undefined ? "" : String(value)}
          onChange={(e) => s.editField(id, key, numeric ? (e.target.value === "" ? null : Number(e.target.value)) : e.target.value)}
        />
      </label>
    );
  };
  return (
    <div className="properties" data-testid="properties">
      <h3>{stepTitle(node.type)}</h3>
      <label>
        <span>{t("workflows.field.label")}</span>
        <input data-field="label" value={String(node.data.label ?? "")} onChange={(e) => s.editField(id, "label", e.target.value)} />
      </label>
      {kind.shown.map((f) => field(f.key, node.data[f.key], f))}
      {Object.entries(node.data)
        .filter(([k]) => !HIDDEN_FIELDS.has(k) && !policyKeys.includes(k) && !kind.all.has(k))
        .map(([k, v]) => field(k, v))}
      <h4>{t("workflows.policy")}</h4>
      {policyKeys.map((k) =>
        k === "continue_on_error" ? (
          field(k, Boolean(node.data[k]))
        ) : (
          <label key={k}>
            <span>{fieldLabel(k)}</span>
            <input
              data-field={k}
              type="number"
              min={0}
              value={typeof node.data[k] === "number" ? String(node.data[k]) : ""}
              placeholder={t("workflows.policy_default")}
              onChange={(e) => s.editField(id, k, e.target.value === "" ? null : Number(e.target.value))}
            />
          </label>
        ),
      )}
      <div className="panel-actions">
        <button onClick={() => s.toggleDisabled(id)}>{t(node.data.disabled ? "workflows.enable" : "workflows.disable")}</button>
        <button onClick={() => s.duplicateNode(id)}>{t("workflows.duplicate")}</button>
        <button onClick={() => s.copyNode(id)}>{t("workflows.copy")}</button>
        {previous && <button data-testid="swap-previous" onClick={() => s.swap(previous, id)}>{t("workflows.swap_previous")}</button>}
        {next && <button data-testid="swap-next" onClick={() => s.swap(id, next)}>{t("workflows.swap_next")}</button>}
        <button className="danger" onClick={() => s.deleteNode(id)}>{t("workflows.delete_node")}</button>
      </div>
    </div>
  );
});

// ---------------------------------------------------------------------------------------------
// Import, export

function ImportDialog({ onClose }: { onClose: () => void }) {
  const t = useT();
  const [tab, setTab] = useState<"saved" | "templates" | "paste">("saved");
  const [text, setText] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [pending, setPending] = useState<WorkflowDefinition | null>(null);
  const [values, setValues] = useState<Record<string, string>>({});
  const [confirm, setConfirm] = useState<WorkflowDefinition | null>(null);
  const [deleting, setDeleting] = useState<WorkflowDefinition | null>(null);
  const saved = useWorkflows((s) => s.workflows);
  const listError = useWorkflows((s) => s.error);
  useEffect(() => void workflowsStore.getState().load(), []);

  const open = (def: WorkflowDefinition) => {
    if (editorStore.getState().isDirty) setConfirm(def);
    else finish(def);
  };
  const finish = (def: WorkflowDefinition) => {
    editorStore.getState().loadFlow(def, stepTitle);
    // Only a saved workflow's version is known; a template or pasted one saves as it always did.
    if (tab !== "saved") editorStore.setState({ storedVersion: null });
    toast("success", "workflows.loaded", t("workflows.loaded_body", { name: def.name, count: def.nodes.length }));
    onClose();
  };
  // A workflow with parameters first asks for their values (a secret one is asked at each run).
  const withValues = (def: WorkflowDefinition) => {
    if (def.parameters.length) {
      setValues(Object.fromEntries(def.parameters.filter((p) => !isSecretParameter(p)).map((p) => [p.name, p.default_value == null ? "" : String(p.default_value)])));
      setPending(def);
    } else open(def);
  };
  const read = async () => {
    setError(null);
    try {
      withValues(await parseImport(text));
    } catch (e) {
      setError(e instanceof ImportError ? say(e.text) : String(e));
    }
  };
  const bind = () => {
    try {
      open(bindParameters(pending!, values));
    } catch (e) {
      setError(e instanceof ImportError ? say(e.text) : String(e));
    }
  };
  const onFile = async (file: File | undefined) => {
    if (!file) return;
    setText(await file.text());
  };
  const remove = async (w: WorkflowDefinition) => {
    setDeleting(null);
    const r = await commands.deleteWorkflow(w.id).catch((e: unknown) => ({ status: "error" as const, error: e }));
    if (r.status === "error") toast("error", "workflows.delete_failed", errorText(r.error));
    else {
      // Open in the studio, it is no longer a stored workflow: a later save stores it anew.
      editorStore.getState().forgetStored(w.id);
      toast("success", "workflows.deleted", t("workflows.deleted_body", { name: w.name }));
      void workflowsStore.getState().load();
    }
  };

  // Each question is a dialog of its own (a key apiece): it takes the focus when it opens and the
  // list's dialog takes it back after, where one box changing its content would leave it nowhere.
  if (deleting) {
    return (
      <Dialog key="delete" title={t("workflows.delete_title", { name: deleting.name })} role="alertdialog" onEscape={() => setDeleting(null)} testId="delete-workflow">
        <p>{t("workflows.delete_body")}</p>
        <div className="dialog-actions">
          <button onClick={() => setDeleting(null)}>{t("common.cancel")}</button>
          <button className="danger" onClick={() => void remove(deleting)}>{t("workflows.delete")}</button>
        </div>
      </Dialog>
    );
  }
  if (confirm) {
    return (
      <Dialog key="discard" title={t("workflows.discard_title")} onEscape={() => setConfirm(null)} testId="discard-dialog">
        <p>{discardChangesText(editorStore.getState().flowName)}</p>
        <div className="dialog-actions">
          <button onClick={() => setConfirm(null)}>{t("common.cancel")}</button>
          <button className="primary" onClick={() => finish(confirm)}>{t("workflows.discard_open")}</button>
        </div>
      </Dialog>
    );
  }
  return (
    <Dialog key="import" title={t("workflows.import_title")} className="wide" onEscape={onClose} testId="import-dialog">
      <div className="tabs" role="tablist">
        <button role="tab" data-testid="import-tab-saved" aria-selected={tab === "saved"} onClick={() => (setTab("saved"), setPending(null))}>{t("workflows.tab_saved", { count: saved.length })}</button>
        <button role="tab" data-testid="import-tab-templates" aria-selected={tab === "templates"} onClick={() => (setTab("templates"), setPending(null))}>{t("workflows.tab_templates", { count: TEMPLATES.length })}</button>
        <button role="tab" data-testid="import-tab-paste" aria-selected={tab === "paste"} onClick={() => (setTab("paste"), setPending(null))}>{t("workflows.tab_paste")}</button>
      </div>
      {pending ? (
        <div className="bind" data-testid="bind-parameters">
          {pending.parameters.map((p: WorkflowParameter) =>
            isSecretParameter(p) ? (
              <p key={p.name} className="muted" data-secret-param={p.name}>{t("workflows.bind_secret", { name: p.label || p.name })}</p>
            ) : (
              <label key={p.name}>
                <span>{p.label || p.name}{p.required ? " *" : ""}</span>
                <input data-param={p.name} value={values[p.name] ?? ""} onChange={(e) => setValues({ ...values, [p.name]: e.target.value })} />
              </label>
            ),
          )}
          {error && <p className="tone-bad" role="alert" data-testid="import-error">{error}</p>}
          <div className="dialog-actions">
            <button onClick={() => setPending(null)}>{t("workflows.back")}</button>
            <button className="primary" onClick={bind}>{t("workflows.import_apply")}</button>
          </div>
        </div>
      ) : tab === "templates" ? (
        <>
          <TemplateGallery onPick={withValues} />
          <div className="dialog-actions">
            <button onClick={onClose}>{t("common.close")}</button>
          </div>
        </>
      ) : tab === "saved" ? (
        <>
          <div className="saved-list">
            {listError && <p className="tone-bad">{t("workflows.list_failed", { message: listError || t("workflows.list_failed_default") })}</p>}
            {saved.length === 0 && !listError && (
              <p className="muted">
                {t("workflows.none_saved")} <button onClick={() => setTab("templates")}>{t("workflows.open_gallery")}</button>
              </p>
            )}
            {saved.map((w) => (
              <div key={w.id} className="saved-entry" data-testid="saved-workflow">
                <div>
                  <b>{w.name}</b> <span className="muted">{w.description}</span>
                  <div className="muted">
                    {t("workflows.count_nodes", { count: w.nodes.length })} · {t("workflows.count_parameters", { count: w.parameters.length })} · {w.updated_at ? new Date(w.updated_at).toLocaleString(currentLang()) : t("common.unavailable")}
                  </div>
                </div>
                <button className="primary" onClick={() => open(w)}>{t("workflows.load")}</button>
                <button className="danger" onClick={() => setDeleting(w)}>{t("workflows.delete")}</button>
              </div>
            ))}
          </div>
          <div className="dialog-actions">
            <button onClick={onClose}>{t("common.close")}</button>
          </div>
        </>
      ) : (
        <div className="paste">
          <textarea data-testid="import-text" rows={10} value={text} placeholder={t("workflows.paste_hint")} onChange={(e) => setText(e.target.value)} />
          <input type="file" accept=".brindlecrest-flow,.json,application/json" data-testid="import-file" onChange={(e) => void onFile(e.target.files?.[0])} />
          {error && <p className="tone-bad" role="alert" data-testid="import-error">{error}</p>}
          <div className="dialog-actions">
            <button onClick={onClose}>{t("common.close")}</button>
            <button className="primary" data-testid="import-read" onClick={() => void read()}>{t("workflows.import_read")}</button>
          </div>
        </div>
      )}
    </Dialog>
  );
}

function ExportDialog({ onClose }: { onClose: () => void }) {
  const t = useT();
  const [def, setDef] = useState<WorkflowDefinition | null>(null);
  useEffect(() => void currentDefinition().then(setDef), []);
  const copy = async (text: string) => {
    try {
      await navigator.clipboard.writeText(text);
      toast("success", "workflows.copied");
    } catch (e) {
      toast("error", "workflows.copy_failed", String(e));
    }
  };
  const download = () => {
    if (!def) return;
    const blob = new Blob([JSON.stringify(def, null, 2)], { type: "application/json;charset=utf-8" });
    const a = document.createElement("a");
    a.href = URL.createObjectURL(blob);
    a.download = downloadName(def.name);
    a.click();
    setTimeout(() => URL.revokeObjectURL(a.href), 1000);
  };
  return (
    <Dialog title={t("workflows.export_title")} onEscape={onClose} testId="export-dialog">
      {def && <p className="mono">{def.checksum}</p>}
      <div className="dialog-actions">
        <button disabled={!def} onClick={() => def && void copy(JSON.stringify(def, null, 2))}>{t("workflows.copy_json")}</button>
        <button disabled={!def} onClick={() => def && void copy(JSON.stringify(def))}>{t("workflows.copy_compact")}</button>
        <button disabled={!def} onClick={() => def && void copy(toBase64(JSON.stringify(def)))}>{t("workflows.copy_base64")}</button>
        <button className="primary" disabled={!def} onClick={download}>{t("workflows.download")}</button>
        <button onClick={onClose}>{t("common.close")}</button>
      </div>
    </Dialog>
  );
}

// ---------------------------------------------------------------------------------------------
// Saving and running

// A save refused because the workflow was saved elsewhere after it was opened here: the name it
// had, while the user chooses between the stored version and a copy of theirs.
const conflictStore = createStore<{ name: string | null }>(() => ({ name: null }));

// The version a save or a run of the canvas names: only an open stored workflow has one.
const editedFrom = (s: { activeFlowId: string | null; storedVersion: string | null }) => (s.activeFlowId ? s.storedVersion : null);

// A save or run from a stored version whose workflow was deleted since (in another window): the
// canvas is kept as a new workflow, so that saving again stores it under an id of its own rather
// than bringing back the deleted one.
function deletedElsewhere(error: unknown, s: { activeFlowId: string | null; storedVersion: string | null }): boolean {
  if (editedFrom(s) === null || !s.activeFlowId || !isWorkflowGone(error)) return false;
  editorStore.getState().forgetStored(s.activeFlowId);
  toast("error", "workflows.save_failed", tt("workflows.gone_save"));
  return true;
}

async function save() {
  const s = editorStore.getState();
  const check = checkAction("EditWorkflow", { workflow_id: s.activeFlowId });
  if (!check.allowed) return toast("warning", "workflows.save_failed", refusalText(check));
  const tooLong = firstTooLong(s.nodes);
  if (tooLong) return toast("error", "workflows.save_failed", say(tooLong));
  const def = await currentDefinition();
  try {
    // The assistant's new draft goes beside a stored workflow of its name as a copy.
    if (s.draftFlowId && s.draftFlowId === s.activeFlowId) {
      await workflowsStore.getState().load();
      def.name = nameBeside(def, workflowsStore.getState().workflows, copyWords);
    }
    const r = await commands.saveWorkflow(def, editedFrom(s));
    if (r.status === "error") {
      if (isChangedElsewhere(r.error)) return conflictStore.setState({ name: def.name });
      if (deletedElsewhere(r.error, s)) return;
      return toast("error", "workflows.save_failed", errorText(r.error));
    }
    editorStore.getState().markSaved(r.data.id, r.data.updated_at);
    // A blank name was saved as the untitled one, an assistant's draft maybe as a copy's.
    if (r.data.name !== s.flowName.trim()) editorStore.getState().setMeta({ flowName: r.data.name });
    editorStore.setState({ isDirty: false });
    toast("success", "workflows.saved", r.data.name);
    void workflowsStore.getState().load();
  } catch (e) {
    toast("error", "workflows.save_failed", errorText(e));
  }
}

// The user's work under a new id and a copy's name; the stored workflow stays as it is.
async function saveAsCopy() {
  const def = await currentDefinition();
  await workflowsStore.getState().load();
  const copy = { ...def, id: "", name: copyName(def.name, workflowsStore.getState().workflows.map((w) => w.name), copyWords) };
  try {
    const r = await commands.saveWorkflow(copy, null);
    if (r.status === "error") return toast("error", "workflows.save_failed", errorText(r.error));
    editorStore.getState().setMeta({ flowName: r.data.name });
    editorStore.getState().markSaved(r.data.id, r.data.updated_at);
    toast("success", "workflows.saved", tt("workflows.saved_copy", { name: r.data.name }));
    void workflowsStore.getState().load();
  } catch (e) {
    toast("error", "workflows.save_failed", errorText(e));
  }
}

async function reloadStored() {
  const id = editorStore.getState().activeFlowId;
  if (!id) return;
  try {
    const r = await commands.getWorkflow(id);
    if (r.status === "error") return toast("error", "workflows.save_failed", workflowReadText(r.error));
    editorStore.getState().loadFlow(r.data, stepTitle);
    toast("info", "workflows.reloaded", r.data.name);
  } catch (e) {
    toast("error", "workflows.save_failed", errorText(e));
  }
}

function ConflictDialog() {
  const t = useT();
  const name = useStore(conflictStore, (c) => c.name);
  if (name === null) return null;
  const close = () => conflictStore.setState({ name: null });
  return (
    <Dialog title={t("workflows.conflict_title")} onEscape={close} testId="save-conflict">
      <p>{t("workflows.conflict_body", { name })}</p>
      <div className="dialog-actions">
        <button onClick={close}>{t("common.cancel")}</button>
        <button data-testid="conflict-reload" onClick={() => (close(), void reloadStored())}>{t("workflows.conflict_reload")}</button>
        <button className="primary" data-testid="conflict-copy" onClick={() => (close(), void saveAsCopy())}>{t("workflows.conflict_copy")}</button>
      </div>
    </Dialog>
  );
}

async function run(profileId: string | null, startFirst: boolean) {
  const s = editorStore.getState();
  const profile = profilesStore.getState().profiles.find((p) => p.id === profileId);
  if (!profile) return toast("warning", "workflows.no_profile");
  if (s.nodes.length === 0) return toast("warning", "workflows.run_empty");
  const firstError = validate(s.nodes, s.edges).find((i) => i.severity === "error");
  if (firstError) {
    s.showIssues();
    return toast("error", "workflows.cannot_execute", tt("workflows.cannot_execute_body", { error: say(firstError) }));
  }
  const check = checkAction("StartWorkflow", { profile_id: profile.id, workflow_id: s.activeFlowId }, profile);
  if (!check.allowed) return toast("warning", "workflows.execution_failed", refusalText(check));
  if (!startFirst && !isRunning(profile.status)) return toast("warning", "workflows.not_running", tt("workflows.not_running_body", { name: profile.name }));
  const name = s.flowName.trim() || tt("workflows.untitled");
  const values = await requestRunParameters(name, s.parameters, false);
  if (values === null) return;
  if (startFirst && !isRunning(profile.status)) {
    toast("info", "workflows.starting_profile", tt("workflows.starting_profile_body", { name: profile.name }));
    try {
      await profilesStore.getState().startProfile(profile.id, "chrome");
    } catch (e) {
      if (!(e instanceof AlreadyActiveError)) return toast("error", "workflows.execution_failed", errorText(e));
    }
  }
  const def = await currentDefinition();
  const sent = Object.keys(values).length ? values : null;
  try {
    const r = await commands.executeWorkflow(profile.id, s.activeFlowId, def, sent, editedFrom(s));
    if (r.status === "error") {
      if (isChangedElsewhere(r.error)) return conflictStore.setState({ name: def.name });
      if (deletedElsewhere(r.error, s)) return;
      return toast("error", "workflows.execution_failed", runFailureText(errorText(r.error), s.parameters, values, profile.name));
    }
    // The run stored the canvas when it differed: later saves are made from that version.
    if (s.activeFlowId) void followStoredVersion(s.activeFlowId);
    const runId = r.data.run_id;
    runsStore.getState().upsertRun({ runId, profileId: profile.id, workflowId: r.data.workflow_id, workflowName: def.name, status: "running", error: null, stepIndex: null, totalSteps: def.nodes.length });
    editorStore.getState().setRun(runId);
    toast("success", "workflows.started", runStartedText(startFirst));
  } catch (e) {
    toast("error", "workflows.execution_failed", runFailureText(errorText(e), s.parameters, values, profile.name));
  }
}

async function followStoredVersion(id: string) {
  const r = await commands.getWorkflow(id).catch(() => null);
  if (r?.status === "ok" && editorStore.getState().activeFlowId === id) editorStore.setState({ storedVersion: r.data.updated_at });
}

async function stop(runId: string) {
  const r = await commands.cancelRun(runId).catch((e: unknown) => ({ status: "error" as const, error: e }));
  if (r.status === "error") toast("error", "workflows.stop_failed", errorText(r.error));
  const known = runsStore.getState().runs[runId];
  if (known) runsStore.getState().upsertRun({ ...known, status: "cancelled" });
}

// The profile chosen to run on, kept while the page is open: the studio is drawn anew each time
// its screen is shown.
const chosenRunProfile = createStore<{ id: string | null }>(() => ({ id: null }));

const RunBar = memo(function RunBar() {
  const t = useT();
  const profiles = useProfiles((s) => s.profiles);
  const chosen = useStore(chosenRunProfile, (s) => s.id);
  const setChosen = (id: string | null) => chosenRunProfile.setState({ id });
  const profileId = (chosen && profiles.some((p) => p.id === chosen) ? chosen : null) ?? profiles[0]?.id ?? null;
  const runId = useEditor((s) => s.runId);
  const runState = useRuns((s) => (runId ? s.runs[runId] : undefined));
  const active = runState && (runState.status === "running" || runState.status === "starting");
  return (
    <div className="run-bar">
      <select data-testid="run-profile" value={profileId ?? ""} onChange={(e) => setChosen(e.target.value || null)} aria-label={t("workflows.profile")}>
        {profiles.length === 0 && <option value="">{t("workflows.no_profiles")}</option>}
        {profiles.map((p) => (
          <option key={p.id} value={p.id}>{p.name}</option>
        ))}
      </select>
      <button data-testid="run" onClick={() => void run(profileId, false)}>{t("workflows.run")}</button>
      <button className="primary" data-testid="start-and-run" onClick={() => void run(profileId, true)}>{t("workflows.start_and_run")}</button>
      {runId && active && <button className="danger" onClick={() => void stop(runId)}>{t("workflows.stop")}</button>}
      {runState && (
        <span className={`run-state status-${runState.status}`} data-testid="run-state" data-status={runState.status}>
          {t(`workflows.run_status.${runState.status}`)}
        </span>
      )}
    </div>
  );
});

// ---------------------------------------------------------------------------------------------

// The checks read the steps' fields and the edges, never the positions: a drag does not run them.
let lastIssues: { nodes: EditorNode[]; edges: EditorEdge[]; issues: Issue[] } | null = null;
function issuesOf(nodes: EditorNode[], edges: EditorEdge[]): Issue[] {
  const prev = lastIssues;
  const same =
    prev !== null &&
    prev.edges === edges &&
    prev.nodes.length === nodes.length &&
    prev.nodes.every((n, i) => n === nodes[i] || (n.id === nodes[i]!.id && n.type === nodes[i]!.type && n.data === nodes[i]!.data));
  if (same) return prev.issues;
  const issues = validate(nodes, edges);
  lastIssues = { nodes, edges, issues };
  return issues;
}

// Subscribed on its own, so that a drag redraws the canvas and not the whole screen.
function useIssues(): Issue[] {
  const nodes = useEditor((s) => s.nodes);
  const edges = useEditor((s) => s.edges);
  return issuesOf(nodes, edges);
}

function IssuesTab() {
  const t = useT();
  const errors = useIssues().filter((i) => i.severity === "error").length;
  return <>{t("workflows.tab_issues", { count: errors })}</>;
}

function Issues() {
  const issues = useIssues();
  const blocked = issues.some((i) => i.severity === "error");
  const from = useEditor((s) => s.issuesFrom);
  // Opened by a refused run: once nothing blocks the run, back to the tab the user had.
  useEffect(() => {
    if (from && !blocked) editorStore.getState().setTab(from);
  }, [from, blocked]);
  return <IssuesPanel issues={issues} />;
}

export function WorkflowStudio() {
  const t = useT();
  const tab = useEditor((s) => s.leftPanelTab);
  const name = useEditor((s) => s.flowName);
  const dirty = useEditor((s) => s.isDirty);
  const canUndo = useEditor((s) => s.past.length > 0);
  const canRedo = useEditor((s) => s.future.length > 0);
  const [dialog, setDialog] = useState<"import" | "export" | "reset" | "draft" | "assign" | null>(null);
  const view = useEditor((s) => s.canvasViewMode);
  const lang = useRef(currentLang());
  // Generated labels follow the language.
  const current = currentLang();
  useEffect(() => {
    if (lang.current === current) return;
    lang.current = current;
    const s = editorStore.getState();
    editorStore.setState({ nodes: s.nodes.map((n) => (n.data.labelGenerated ? { ...n, data: { ...n.data, label: stepTitle(n.type) } } : n)) });
  }, [current]);
  // Profiles are given the saved workflow, as the back end knows it.
  // An opened template or pasted workflow has an identifier too, but no stored row until saved.
  const openAssign = async () => {
    const s = editorStore.getState();
    const refuse = () => toast("warning", "workflows.assign_save_first_title", tt("workflows.assign_save_first"));
    if (!s.activeFlowId || s.isDirty) return refuse();
    await workflowsStore.getState().load();
    if (!workflowsStore.getState().byId(s.activeFlowId)) return refuse();
    setDialog("assign");
  };
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const action = historyAction(e);
      if (!action || e.defaultPrevented || keyKeptBy(e.target) || uiStore.getState().activeNav !== "workflows") return;
      const ui = uiStore.getState();
      if (ui.modalOpen() || ui.inspector.open || document.querySelector('[role="dialog"][aria-modal="true"], [role="alertdialog"]')) return;
      e.preventDefault();
      editorStore.getState()[action]();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);
  useEffect(() => {
    // A new studio's start node speaks the language.
    const s = editorStore.getState();
    if (!s.isDirty && !s.activeFlowId && s.nodes.length === 1) editorStore.setState({ nodes: s.nodes.map((n) => ({ ...n, data: { ...n.data, label: stepTitle(n.type), labelGenerated: true } })) });
  }, []);

  return (
    <div className="workflow-studio" data-testid="workflow-studio">
      <div className="studio-toolbar">
        <input className="flow-name" data-testid="flow-name" value={name} placeholder={t("workflows.untitled")} onChange={(e) => editorStore.getState().setMeta({ flowName: e.target.value })} aria-label={t("workflows.name")} />
        {dirty && (
          <span className="muted dirty" data-testid="dirty" title={t("workflows.unsaved")}>
            <span className="dirty-dot" aria-hidden="true">●</span>
            <span className="dirty-text">{t("workflows.unsaved")}</span>
          </span>
        )}
        <button onClick={() => (editorStore.getState().isDirty ? setDialog("reset") : editorStore.getState().resetFlow(stepTitle("start")))}>{t("workflows.new")}</button>
        <button className="primary" data-testid="save" onClick={() => void save()}>{t("workflows.save")}</button>
        <button data-testid="import" onClick={() => setDialog("import")}>{t("workflows.import")}</button>
        <button onClick={() => setDialog("export")}>{t("workflows.export")}</button>
        <button data-testid="draft-open" onClick={() => setDialog("draft")}>{t("workflows.draft_open")}</button>
        <button data-testid="assign-open" onClick={() => void openAssign()}>{t("workflows.assign_open")}</button>
        <button className="icon" data-testid="undo" disabled={!canUndo} title={t("workflows.undo")} aria-label={t("workflows.undo")} onClick={() => editorStore.getState().undo()}>↶</button>
        <button className="icon" data-testid="redo" disabled={!canRedo} title={t("workflows.redo")} aria-label={t("workflows.redo")} onClick={() => editorStore.getState().redo()}>↷</button>
        <select aria-label={t("workflows.arrange")} value="" onChange={(e) => e.target.value && editorStore.getState().arrange(e.target.value as ArrangeMode)}>
          <option value="">{t("workflows.arrange")}</option>
          {(["vertical", "horizontal", "compact", "reset"] as const).map((m) => (
            <option key={m} value={m}>{t(`workflows.arrange_${m}`)}</option>
          ))}
        </select>
        <div className="tabs view-modes" role="tablist" aria-label={t("workflows.view")}>
          {(["canvas", "split", "outline"] as const).map((m) => (
            <button key={m} role="tab" data-testid={`view-${m}`} aria-selected={view === m} onClick={() => editorStore.getState().setViewMode(m)}>{t(`workflows.view_${m}`)}</button>
          ))}
        </div>
        <RunBar />
      </div>
      <div className="studio-body">
        <aside className="studio-left">
          <div className="tabs" role="tablist">
            {(["library", "outline", "issues", "analysis"] as const).map((k) => (
              <button key={k} role="tab" data-testid={`tab-${k}`} aria-selected={tab === k} onClick={() => editorStore.getState().setTab(k)}>
                {k === "issues" ? <IssuesTab /> : t(`workflows.tab_${k}`)}
              </button>
            ))}
          </div>
          {tab === "library" ? <Palette /> : tab === "outline" ? <OutlinePanel /> : tab === "analysis" ? <AnalysisPanel definition={currentDefinition} /> : <Issues />}
        </aside>
        {view === "outline" ? (
          <div className="studio-outline-view" data-testid="outline-view"><OutlinePanel /></div>
        ) : view === "split" ? (
          <div className="studio-split" data-testid="split-view">
            <Canvas />
            <div className="studio-outline-view"><OutlinePanel /></div>
          </div>
        ) : (
          <Canvas />
        )}
        <aside className="studio-right">
          <div className="studio-right-scroll">
            <Properties />
          </div>
          {/* The notices stand here, under the step's fields, clear of the palette and the canvas. */}
          <div className="toast-dock" ref={toastDockRef} />
        </aside>
      </div>
      {dialog === "import" && <ImportDialog onClose={() => setDialog(null)} />}
      {dialog === "export" && <ExportDialog onClose={() => setDialog(null)} />}
      {dialog === "draft" && <DraftDialog onClose={() => setDialog(null)} rewrite={() => (editorStore.getState().activeFlowId ? currentDefinition() : Promise.resolve(null))} />}
      <ConflictDialog />
      {dialog === "assign" && <AssignDialog onClose={() => setDialog(null)} />}
      {dialog === "reset" && (
        <Dialog title={t("workflows.discard_title")} onEscape={() => setDialog(null)}>
          <p>{discardChangesText(name)}</p>
          <div className="dialog-actions">
            <button onClick={() => setDialog(null)}>{t("common.cancel")}</button>
            <button className="primary" onClick={() => (editorStore.getState().resetFlow(stepTitle("start")), setDialog(null))}>{t("workflows.discard_new")}</button>
          </div>
        </Dialog>
      )}
    </div>
  );
}

declare global {
  interface Window {
    __workflowEditor?: typeof editorStore;
  }
}
// The benchmark and the end-to-end test read the canvas's state through this.
if (typeof window !== "undefined") window.__workflowEditor = editorStore;
