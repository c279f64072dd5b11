import { describe, expect, it } from "vitest";

import { clearOfBand, fitFor } from "./canvasFit";

const box = (top: number, height: number) => ({ top, height, bottom: top + height });

describe("the canvas's fitted view", () => {
  it.each([
    ["a minimap of 90 px and controls of 26 px, 15 px from the top", [box(115, 90), box(115, 26)], "117px"],
    ["the large minimap", [box(115, 150), box(115, 26)], "177px"],
    ["a hidden minimap: the controls alone", [box(0, 0), box(115, 26)], "53px"],
    ["nothing in the corners", [box(0, 0)], "10%"],
  ])("leaves room below %s", (_what, corners, top) => {
    expect(fitFor(box(100, 500), corners).padding).toEqual({ top, right: "10%", bottom: "10%", left: "10%" });
  });

  it("counts steps under the band as not clear of it, at the view's zoom", () => {
    const fit = fitFor(box(0, 500), [box(15, 90)]);
    const view = { x: 0, y: 0, width: 400, height: 500 };
    expect(clearOfBand(fit, view, { x: 50, y: 120, width: 300, height: 200 }, 1)).toBe(true);
    expect(clearOfBand(fit, view, { x: 50, y: 100, width: 300, height: 200 }, 1)).toBe(false);
    // At half the size, the band covers twice as much of the flow.
    expect(clearOfBand(fit, { ...view, width: 800, height: 1000 }, { x: 100, y: 200, width: 300, height: 200 }, 0.5)).toBe(false);
  });
});
