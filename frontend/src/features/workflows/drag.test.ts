import { describe, expect, it } from "vitest";

import { followDrag, placed, type Held, type MoveChange } from "./drag";
import { createEditorStore } from "../../shared/workflow/editor";

const move = (id: string, x: number, y: number): MoveChange => ({ id, type: "position", position: { x, y }, dragging: true });
const drop = (id: string, x?: number, y?: number): MoveChange => ({ id, type: "position", position: x === undefined ? undefined : { x, y: y! }, dragging: false });

// The canvas's handler in small: moves are held, the drop is written with one history entry.
function drag(store: ReturnType<typeof createEditorStore>, batches: MoveChange[][]): Held | null {
  let held: Held | null = null;
  for (const changes of batches) {
    const step = followDrag(held, changes);
    held = step.held;
    if (step.drop) {
      const before = store.getState().nodes;
      const moved = placed(before, step.drop);
      if (moved.some((n, i) => n !== before[i])) store.getState().setNodes(moved, true);
    }
  }
  return held;
}

describe("a drag on the canvas", () => {
  it("holds the moves apart from the workflow and writes the drop once, undone in one step", () => {
    const store = createEditorStore();
    const a = store.getState().addNode("reload", "A", { x: 0, y: 0 });
    const b = store.getState().addNode("reload", "B", { x: 0, y: 200 });
    store.getState().connect({ id: "e", source: a, target: b });
    const history = store.getState().past.length;
    const untouched = store.getState().nodes;

    const held = drag(store, [[move(a, 5, 5)], [move(a, 10, 12), move(b, 3, 210)], [{ id: a, type: "dimensions" }]]);
    expect(held).toEqual(new Map([[a, { x: 10, y: 12 }], [b, { x: 3, y: 210 }]]));
    // Nothing but the canvas saw the pointer move.
    expect(store.getState().nodes).toBe(untouched);

    drag(store, [[move(a, 10, 12)], [drop(a, 40, 50), drop(b, 3, 220)]]);
    const at = (id: string) => store.getState().nodes.find((n) => n.id === id)!.position;
    expect([at(a), at(b)]).toEqual([{ x: 40, y: 50 }, { x: 3, y: 220 }]);
    expect(store.getState().past.length).toBe(history + 1);
    expect(store.getState().edges).toHaveLength(1);
    store.getState().undo();
    expect([at(a), at(b)]).toEqual([{ x: 0, y: 0 }, { x: 0, y: 200 }]);
  });

  it.each([
    ["a drop without its position keeps where the step was shown", [[move("n", 7, 8)], [drop("n")]], { x: 7, y: 8 }],
    ["a step held but left out of the drop keeps where it was shown", [[move("n", 7, 8), move("m", 1, 1)], [drop("m", 2, 2)]], { x: 7, y: 8 }],
    ["a move without a drag (an arrow key) is written at once", [[drop("n", 3, 4)]], { x: 3, y: 4 }],
  ] as const)("%s", (_name, batches, expected) => {
    const store = createEditorStore();
    store.setState({ nodes: [{ id: "n", type: "reload", position: { x: 0, y: 0 }, data: {} }, { id: "m", type: "reload", position: { x: 0, y: 0 }, data: {} }] });
    expect(drag(store, batches as unknown as MoveChange[][])).toBeNull();
    expect(store.getState().nodes[0]!.position).toEqual(expected);
    expect(store.getState().past).toHaveLength(1);
  });

  it("a step dropped where it started changes nothing and records nothing", () => {
    const store = createEditorStore();
    const nodes = store.getState().nodes;
    const start = nodes[0]!;
    drag(store, [[move(start.id, 30, 30)], [drop(start.id, start.position.x, start.position.y)]]);
    expect(store.getState().nodes).toBe(nodes);
    expect(store.getState().past).toHaveLength(0);
    expect(store.getState().isDirty).toBe(false);
  });
});
