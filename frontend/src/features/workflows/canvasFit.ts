// The canvas's controls and minimap sit in a band along its top: a fitted view puts the steps
// below that band, so that neither covers a step (the Start step, first in a vertical layout),
// and the notices stacking up from the window's foot never reach them.

export interface Box {
  top: number;
  bottom: number;
  height: number;
}

// Room between the band and the first step.
const GAP = 12;

// The fit for a canvas whose corners hold these boxes (a hidden one has no height); the other
// sides keep the usual tenth.
type Side = `${number}px` | `${number}%`;
export interface Fit {
  maxZoom: number;
  padding: { top: Side; right: Side; bottom: Side; left: Side };
}

export function fitFor(canvas: Box, corners: readonly Box[]): Fit {
  const band = Math.max(0, ...corners.filter((c) => c.height > 0).map((c) => c.bottom - canvas.top));
  const top: Side = band > 0 ? `${Math.ceil(band + GAP)}px` : "10%";
  return { maxZoom: 1, padding: { top, right: "10%", bottom: "10%", left: "10%" } };
}

// The fitted view leaves the top band free: the steps' bounds in the view's coordinates.
export function clearOfBand(fit: Fit, view: { x: number; y: number; width: number; height: number }, steps: { x: number; y: number; width: number; height: number }, zoom: number): boolean {
  const top = fit.padding.top.endsWith("px") ? parseFloat(fit.padding.top) / zoom : view.height * 0.1;
  const mx = view.width * 0.1;
  const my = view.height * 0.1;
  return steps.x >= view.x + mx && steps.y >= view.y + top && steps.x + steps.width <= view.x + view.width - mx && steps.y + steps.height <= view.y + view.height - my;
}
