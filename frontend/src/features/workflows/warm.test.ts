import { describe, expect, it } from "vitest";

import { warmCanvas, type Layered, type WarmSchedule } from "./warm";

// Idle and frame callbacks run when the test says so.
function manual() {
  const idle: (() => void)[] = [];
  const frames: (() => void)[] = [];
  const take = (queue: (() => void)[]) => (run: () => void) => {
    queue.push(run);
    return () => queue.splice(queue.indexOf(run) >>> 0, 1);
  };
  const schedule: WarmSchedule = { idle: take(idle), frame: take(frames) };
  const flush = (queue: (() => void)[]) => queue.splice(0).forEach((run) => run());
  return { schedule, idle: () => flush(idle), frame: () => flush(frames) };
}

const steps = (...z: string[]): Layered[] => z.map((zIndex) => ({ style: { zIndex } }));

describe("warming a freshly drawn canvas", () => {
  it("raises the step painted last by one level for one frame, then puts it back", () => {
    const s = manual();
    const drawn = steps("0", "0", "0");
    warmCanvas(() => drawn, s.schedule);
    expect(drawn.map((d) => d.style.zIndex)).toEqual(["0", "0", "0"]);
    s.idle();
    expect(drawn.map((d) => d.style.zIndex)).toEqual(["0", "0", "1"]);
    s.frame();
    expect(drawn[2]!.style.zIndex).toBe("1");
    s.frame();
    expect(drawn.map((d) => d.style.zIndex)).toEqual(["0", "0", "0"]);
  });

  it.each([
    ["a selected step elsewhere", ["1000", "0"], "1"],
    ["the last step selected", ["0", "1000"], "1001"],
    ["no level set", ["", ""], "1"],
  ])("keeps every step's paint order with %s", (_, z, raised) => {
    const s = manual();
    const drawn = steps(...z);
    warmCanvas(() => drawn, s.schedule);
    s.idle();
    expect(drawn.at(-1)!.style.zIndex).toBe(raised);
    s.frame();
    s.frame();
    expect(drawn.map((d) => d.style.zIndex)).toEqual(z);
  });

  it("changes nothing when a step already sits at the level it would raise to", () => {
    const s = manual();
    const drawn = steps("1", "0");
    warmCanvas(() => drawn, s.schedule);
    s.idle();
    expect(drawn.map((d) => d.style.zIndex)).toEqual(["1", "0"]);
  });

  it("leaves a level the canvas gave the step meanwhile, and puts its own back when cancelled", () => {
    const s = manual();
    const drawn = steps("0", "0");
    warmCanvas(() => drawn, s.schedule);
    s.idle();
    drawn[1]!.style.zIndex = "1000"; // selected during the frame
    s.frame();
    s.frame();
    expect(drawn[1]!.style.zIndex).toBe("1000");

    const again = steps("0", "0");
    const cancel = warmCanvas(() => again, s.schedule);
    s.idle();
    cancel();
    expect(again[1]!.style.zIndex).toBe("0");
    s.frame();
    s.frame();
    expect(again[1]!.style.zIndex).toBe("0");
  });

  it("does nothing on an empty canvas or once cancelled before idle", () => {
    const s = manual();
    warmCanvas(() => [], s.schedule);
    const drawn = steps("0");
    warmCanvas(() => drawn, s.schedule)();
    s.idle();
    s.frame();
    expect(drawn[0]!.style.zIndex).toBe("0");
  });
});
