import { describe, expect, it, vi } from "vitest";

import { saveErrorOf } from "./saveError";

describe("saveErrorOf", () => {
  it.each<[string, unknown, { tab: string | null; field: string | null; text: string }]>([
    [
      "the argument reader's text, as what it means",
      { code: "InvalidInput", details: "invalid args `req` for command `create_profile`: invalid value: integer `99999`, expected u16" },
      { tab: null, field: null, text: "Brindlecrest could not read one of the values. Check the marked fields, then save again." },
    ],
    [
      "a closed bridge, as the back end being out of reach",
      new Error("The connection to Brindlecrest was closed"),
      { tab: null, field: null, text: "Brindlecrest is not reachable, so nothing was saved. Your changes are kept here: save again once it is back." },
    ],
    ["a proxy refusal, on the proxy tab", { code: "InvalidInput", details: "Invalid proxy host 'a b'" }, { tab: "proxy", field: "proxy", text: "Invalid proxy host 'a b'" }],
    ["a taken name, on the name", { code: "Conflict", details: "A profile named 'Shop' already exists" }, { tab: "general", field: "name", text: "A profile named 'Shop' already exists" }],
    ["a start address, on its field", { code: "InvalidInput", details: "Invalid start URL 'x y'" }, { tab: "general", field: "start_url", text: "Invalid start URL 'x y'" }],
    ["anything else, as written", { code: "Internal", details: "disk full" }, { tab: null, field: null, text: "disk full" }],
  ])("%s", (_name, error, want) => {
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    expect(saveErrorOf(error)).toEqual(want);
    log.mockRestore();
  });

  it("keeps the raw reader text in the log", () => {
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    saveErrorOf({ code: "InvalidInput", details: "invalid args `req` for command `update_profile`: missing field `name`" });
    expect(log).toHaveBeenCalledWith(expect.any(String), "invalid args `req` for command `update_profile`: missing field `name`");
    log.mockRestore();
  });
});
