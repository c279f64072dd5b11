import { describe, expect, it, vi } from "vitest";

import { BridgeUnreachable } from "../../../ipc/errors";
import { saveErrorOf } from "./saveError";

describe("saveErrorOf", () => {
  it.each<[string, unknown, { tab: string | null; field: string | null; text: string }]>([
    [
      "the argument reader's refusal, as what it means",
      { code: "InvalidInput", details: "invalid args `req` for command `create_profile`: invalid value: integer `99999`, expected u16", reason: "unreadable_arguments" },
      { tab: null, field: null, text: "Brindlecrest could not read one of the values. Check the marked fields, then save again." },
    ],
    [
      "a bridge that cannot carry the call, as the back end being out of reach",
      new BridgeUnreachable("The connection to Brindlecrest was closed"),
      { tab: null, field: null, text: "Brindlecrest is not reachable, so nothing was saved. Your changes are kept here: save again once it is back." },
    ],
    ["a proxy refusal, on the proxy tab", { code: "InvalidInput", details: "Invalid proxy host 'a b'", field: "proxy" }, { tab: "proxy", field: "proxy", text: "Invalid proxy host 'a b'" }],
    ["a taken name, on the name", { code: "Conflict", details: "A profile named 'Shop' already exists", field: "name" }, { tab: "general", field: "name", text: "A profile named 'Shop' already exists" }],
    ["a start address, on its field", { code: "InvalidInput", details: "Invalid start URL 'x y'", field: "start_url" }, { tab: "general", field: "start_url", text: "Invalid start URL 'x y'" }],
    ["a field the form does not mark, as written", { code: "InvalidInput", details: "Notes must be at most 10000 characters", field: "notes" }, { tab: null, field: null, text: "Notes must be at most 10000 characters" }],
    ["anything else, as written", { code: "Internal", details: "disk full" }, { tab: null, field: null, text: "disk full" }],
    // Only the facts decide: texts that read like one of the cases above are shown as they are.
    ["a reader-like text without its reason", { code: "InvalidInput", details: "invalid args `req` for command `x`: missing field `name`" }, { tab: null, field: null, text: "invalid args `req` for command `x`: missing field `name`" }],
    ["a proxy-like text without its field", { code: "Internal", details: "Proxy relay stopped" }, { tab: null, field: null, text: "Proxy relay stopped" }],
    ["a plain error that reads like a closed bridge", new Error("The connection to Brindlecrest was lost"), { tab: null, field: null, text: "The connection to Brindlecrest was lost" }],
  ])("%s", (_name, error, want) => {
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    expect(saveErrorOf(error)).toEqual(want);
    log.mockRestore();
  });

  it("keeps the raw reader text in the log", () => {
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    saveErrorOf({ code: "InvalidInput", details: "invalid args `req` for command `update_profile`: missing field `name`", reason: "unreadable_arguments" });
    expect(log).toHaveBeenCalledWith(expect.any(String), "invalid args `req` for command `update_profile`: missing field `name`");
    log.mockRestore();
  });
});
