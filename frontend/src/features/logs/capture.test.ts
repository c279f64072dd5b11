import { describe, expect, it, vi } from "vitest";

import { formatLine, maskSecrets, MAX_LINES, startConsoleCapture } from "./capture";

function fakeConsole() {
  return { error: vi.fn(), warn: vi.fn(), info: vi.fn(), log: vi.fn() };
}
const at = new Date("2026-06-15T12:00:00.000Z");

describe("console lines", () => {
  it("write the time, the level and the arguments", () => {
    expect(formatLine("warn", ["Failed initial profile fetch:", 3, true], at)).toBe(
      "[2026-06-15T12:00:00.000Z] [WARN] Failed initial profile fetch: 3 true",
    );
  });

  it("never write out a logged object", () => {
    const proxy = { host: "10.0.0.1", username: "bob", password: "hunter2" };
    const line = formatLine("log", ["proxy", proxy, [proxy], new Map()], at);
    expect(line).toBe("[2026-06-15T12:00:00.000Z] [LOG] proxy [object Object] [array of 1] [object Map]");
    expect(line).not.toContain("hunter2");
  });

  it("write an error as its stack, or its name and message", () => {
    const e = new TypeError("bad");
    e.stack = "TypeError: bad\n    at f (app.js:1:1)";
    expect(formatLine("error", ["Uncaught error:", e], at)).toContain("TypeError: bad\n    at f (app.js:1:1)");
    const bare = new RangeError("out");
    bare.stack = "";
    expect(formatLine("error", [bare], at)).toContain("RangeError: out");
  });

  it.each([
    ["password=hunter2&x=1", "password=***&x=1"],
    ['{"api_key": "sk-123", "name": "x"}', '{"api_key": "***", "name": "x"}'],
    ["Authorization: Bearer abc.def.ghi", "Authorization: Bearer ***"],
    ["sent Bearer abc.def", "sent Bearer ***"],
    ["http://bob:hunter2@proxy.example:8080/", "http://bob:***@proxy.example:8080/"],
    ["http://127.0.0.1:5000/#token=0123abcd", "http://127.0.0.1:5000/#token=***"],
    ["nothing secret here", "nothing secret here"],
  ])("mask %s", (text, masked) => {
    expect(maskSecrets(text)).toBe(masked);
  });
});

describe("capture", () => {
  it("still writes to the console, and delivers only the last 1,000 lines of a flood", () => {
    const c = fakeConsole();
    const send = vi.fn(async (_lines: string[]) => {});
    const ticks: (() => void)[] = [];
    const capture = startConsoleCapture({ console: c, send, now: () => at, setInterval: (fn) => ticks.push(fn), clearInterval: () => {} });
    for (let i = 0; i < 1500; i++) c.log(`line ${i}`);
    expect(send).not.toHaveBeenCalled();
    ticks[0]?.();
    expect(send).toHaveBeenCalledTimes(1);
    const lines = send.mock.calls[0]?.[0] ?? [];
    expect(lines).toHaveLength(MAX_LINES);
    expect(lines[0]).toContain("line 500");
    expect(lines.at(-1)).toContain("line 1499");
    capture.stop();
    c.log("after");
    ticks[0]?.();
    expect(send).toHaveBeenCalledTimes(1);
  });

  it("sends at once after an error line, and loses lines whose send failed", async () => {
    const c = fakeConsole();
    const original = c.error;
    const send = vi.fn((_lines: string[]) => Promise.reject(new Error("bridge down")));
    const capture = startConsoleCapture({ console: c, send, now: () => at, setInterval: () => 0, clearInterval: () => {} });
    c.info("before");
    c.error("Failed initial profile fetch:", { token: "t" });
    expect(original).toHaveBeenCalledWith("Failed initial profile fetch:", { token: "t" });
    expect(send).toHaveBeenCalledWith([
      "[2026-06-15T12:00:00.000Z] [INFO] before",
      "[2026-06-15T12:00:00.000Z] [ERROR] Failed initial profile fetch: [object Object]",
    ]);
    await Promise.resolve();
    expect(capture.pending()).toEqual([]);
    capture.stop();
  });
});
