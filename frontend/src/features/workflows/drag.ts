// A drag on the canvas: the positions of the steps being moved are held by the canvas while the
// pointer moves, and reach the workflow once, at the drop, as one step of the history. Nothing
// else on the screen (properties, issues, outline, toolbar) follows the pointer.

export interface XY {
  x: number;
  y: number;
}

// The part of a canvas change that a drag is made of.
export interface MoveChange {
  id: string;
  type: string;
  position?: XY;
  dragging?: boolean;
}

export type Held = ReadonlyMap<string, XY>;

export interface DragStep {
  // The positions shown while the drag goes on; null once it has ended.
  held: Held | null;
  // At the drop: the final position of every step moved, to be written to the workflow.
  drop: Map<string, XY> | null;
}

export function followDrag(held: Held | null, changes: readonly MoveChange[]): DragStep {
  let next: Map<string, XY> | null = null;
  let drop: Map<string, XY> | null = null;
  for (const c of changes) {
    if (c.type !== "position") continue;
    if (c.dragging) {
      if (!c.position) continue;
      next ??= new Map(held ?? []);
      next.set(c.id, c.position);
    } else {
      drop ??= new Map();
      if (c.position) drop.set(c.id, c.position);
    }
  }
  if (drop) {
    // A step whose last move came without a final position keeps the one it was shown at.
    for (const [id, at] of next ?? held ?? []) if (!drop.has(id)) drop.set(id, at);
    return { held: null, drop };
  }
  return { held: next ?? held, drop: null };
}

// The nodes with the positions given; the others keep their objects.
export function placed<N extends { id: string; position: XY }>(nodes: readonly N[], at: ReadonlyMap<string, XY>): N[] {
  return nodes.map((n) => {
    const p = at.get(n.id);
    return p && (p.x !== n.position.x || p.y !== n.position.y) ? { ...n, position: p } : n;
  });
}
