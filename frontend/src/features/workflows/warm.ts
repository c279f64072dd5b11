// The browser repaints every step and edge of a freshly drawn canvas at the first change of any
// step's stacking (a drag, a selection, a move): some 40 ms on a 500-step workflow, which landed on
// the first frame of the first drag. Paid once while nothing goes on, it is gone before anyone
// drags. The change made for it shows nothing: the step painted last is raised one level for one
// frame, which keeps the order every step is painted in, and is put back.

export interface Layered {
  style: { zIndex: string };
}

export interface WarmSchedule {
  idle: (run: () => void) => () => void;
  frame: (run: () => void) => () => void;
}

const level = (z: string) => (z === "" || z === "auto" ? 0 : Number(z));

// `steps` in the order they are drawn (the last is painted over the others at its level).
// Returns a cancel function.
export function warmCanvas(steps: () => readonly Layered[], schedule: WarmSchedule): () => void {
  let undo = () => {};
  let cancel = schedule.idle(() => {
    const all = steps();
    const last = all.at(-1);
    if (!last) return;
    const was = last.style.zIndex;
    const raised = level(was) + 1;
    // A step already at the raised level would then be painted under this one.
    if (!Number.isFinite(raised) || all.some((s) => s !== last && level(s.style.zIndex) === raised)) return;
    const set = String(raised);
    last.style.zIndex = set;
    // Back after one frame painted with it (or when the canvas goes first); unless the canvas gave
    // the step a level of its own meanwhile (a selection raises it), which stays.
    undo = () => {
      undo = () => {};
      if (last.style.zIndex === set) last.style.zIndex = was;
    };
    cancel = schedule.frame(() => {
      cancel = schedule.frame(() => undo());
    });
  });
  return () => {
    cancel();
    undo();
  };
}

type IdleWindow = { requestIdleCallback?: (run: () => void, o: { timeout: number }) => number; cancelIdleCallback?: (id: number) => void };

export const browserSchedule: WarmSchedule = {
  idle: (run) => {
    const w = window as unknown as IdleWindow;
    if (w.requestIdleCallback && w.cancelIdleCallback) {
      const id = w.requestIdleCallback(run, { timeout: 1000 });
      return () => w.cancelIdleCallback!(id);
    }
    const id = setTimeout(run, 200);
    return () => clearTimeout(id);
  },
  frame: (run) => {
    const id = requestAnimationFrame(run);
    return () => cancelAnimationFrame(id);
  },
};
