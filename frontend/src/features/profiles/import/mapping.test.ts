import { describe, expect, it } from "vitest";

import type { ImportProfileDto } from "../../../bindings";
import { CsvError, detectDelimiter, failureOf, fileKind, guessMapping, importInSteps, importRows, parseCsv, parseCsvFile, previewRows, tableRows, toBase64 } from "./mapping";
import { importOutcomeNotice } from "../../../shared/messages";

describe("CSV reader", () => {
  it.each([
    ["name,proxy\nA,1.2.3.4:80", ","],
    ["name;proxy;tags\nA;1.2.3.4:80;x,y", ";"],
    ["name\tgroup\nA\tg", "\t"],
    ['"a,b"|c\n1|2', "|"],
    ["single\nA", ","],
  ])("detects the delimiter of %j", (text, d) => {
    expect(detectDelimiter(text)).toBe(d);
  });

  it("reads quotes, doubled quotes, line breaks, CRLF, a byte-order mark and skips empty lines", () => {
    const rows = parseCsv('\uFEFFname,notes,cookies\r\n"Shop, West","two\nlines","[{""name"":""a""}]"\r\n\r\n,,\nB,,\n');
    expect(rows).toEqual([
      { name: "Shop, West", notes: "two\nlines", cookies: '[{"name":"a"}]' },
      { name: "B", notes: "", cookies: "" },
    ]);
  });

  it("fills short rows and names blank or repeated columns", () => {
    expect(parseCsv("name,,name\nA")).toEqual([{ name: "A", "Column 2": "", "name (2)": "" }]);
  });

  it("reports an unclosed quote with its line", () => {
    expect(() => parseCsv('name,notes\nA,"open\nB,x')).toThrow(new CsvError("Unclosed quote in the field that starts on line 2"));
  });

  it("gives no rows for a header alone", () => {
    expect(parseCsv("name,proxy\n\n")).toEqual([]);
  });

  it("refuses bytes that are not text, and a first line that names no columns", () => {
    // Random bytes without a single NUL still read as no text.
    let seed = 7;
    const noise = Uint8Array.from({ length: 4096 }, () => ((seed = (seed * 1103515245 + 12345) % 2 ** 31), 1 + (seed % 255)));
    expect(() => parseCsvFile(noise)).toThrow(new CsvError("This file is not text, so it cannot be a CSV table."));
    expect(() => parseCsvFile(new Uint8Array([0x6e, 0x61, 0x6d, 0x65, 0x0a, 0x41, 0x00]))).toThrow(CsvError);
    expect(() => parseCsv(`${"x".repeat(300)}\nA`)).toThrow(new CsvError("The first line is no row of column names."));
    // Text in another encoding than UTF-8 is still text.
    expect(parseCsvFile(Uint8Array.from([...Buffer.from("name,notes\nCaf"), 0xe9, ...Buffer.from(",x\n")]))).toHaveLength(1);
    expect(parseCsvFile(new TextEncoder().encode("name,notes\r\nA,\tb\n"))).toEqual([{ name: "A", notes: "\tb" }]);
  });

  it("makes records of a workbook's table, missing cells empty", () => {
    expect(tableRows(["a", "b"], [["1"], ["2", "3", "extra"]])).toEqual([
      { a: "1", b: "" },
      { a: "2", b: "3" },
    ]);
  });
});

describe("column guess", () => {
  it.each([
    [["username", "profile"], { nameCol: "username" }],
    [["Whatever"], { nameCol: "Whatever", groupCol: "", proxyCol: "", uaCol: "", cookieCol: "", tagsCol: "" }],
    [
      ["Account ID", " Team ", "Socks Host", "User_Agent", "Session Token", "Labels"],
      { nameCol: "Account ID", groupCol: " Team ", proxyCol: "Socks Host", uaCol: "User_Agent", cookieCol: "Session Token", tagsCol: "Labels" },
    ],
    // Keywords are tried in order: "ip" before "host".
    [["name", "host", "ip"], { proxyCol: "ip" }],
    // An export's header maps whole, so its rows come back with all they hold.
    [
      ["id", "name", "group_name", "proxy", "os_platform", "user_agent", "tags", "notes", "status", "start_url"],
      { nameCol: "name", groupCol: "group_name", proxyCol: "proxy", uaCol: "user_agent", tagsCol: "tags", osCol: "os_platform", notesCol: "notes", startUrlCol: "start_url" },
    ],
    // "os" and "url" are whole names only: a host or a proxy URL column is neither.
    [["name", "Host", "proxy url", "OS", "Comment", "URL"], { proxyCol: "proxy url", osCol: "OS", notesCol: "Comment", startUrlCol: "URL" }],
    [["name", "Host", "proxy url"], { osCol: "", startUrlCol: "" }],
  ])("%j", (columns, expected) => {
    expect(guessMapping(columns)).toMatchObject(expected);
  });
});

describe("rows", () => {
  const rows = [
    { n: " A ", g: "", p: "1.2.3.4:80", extra: "x" },
    { n: "", g: "team", p: " ", extra: "" },
  ];
  const m = { nameCol: "n", groupCol: "g", proxyCol: "p", uaCol: "", cookieCol: "", tagsCol: "", osCol: "", notesCol: "extra", startUrlCol: "" };
  const none = { user_agent: null, cookie_json: null, tags: null, os_platform: null, start_url: null };

  it("trims cells to null and names an empty name by its row", () => {
    expect(importRows(rows, m)).toEqual([
      { name: "A", group_name: null, proxy_str: "1.2.3.4:80", notes: "x", ...none },
      { name: "Imported_Acc_2", group_name: "team", proxy_str: null, notes: null, ...none },
    ]);
  });

  it("previews the rows its title names, each by the name it will be created with", () => {
    expect(previewRows(rows, m)[1]).toEqual({ n: 2, name: "Imported_Acc_2", group: "team", proxy: "-", ua: "Chrome Auto" });
    expect(previewRows(Array.from({ length: 9 }, () => rows[0]!), m)).toHaveLength(3);
  });

  it.each([
    ["list.CSV", "csv"],
    ["book.xlsx", "xlsx"],
    ["book.xls", null],
    ["notes.txt", null],
  ])("file %s is %s", (name, kind) => {
    expect(fileKind(name)).toBe(kind);
  });

  it("writes bytes as Base64, also past one step of the encoder", () => {
    expect(toBase64(new Uint8Array([0, 255, 16, 66]))).toBe("AP8QQg==");
    const big = new Uint8Array(70_000).map((_, i) => i % 256);
    expect(Buffer.from(toBase64(big), "base64").equals(Buffer.from(big))).toBe(true);
  });
});

describe("import in steps", () => {
  const rows: ImportProfileDto[] = Array.from({ length: 25 }, (_, i) => ({
    name: `P${i + 1}`,
    group_name: null,
    proxy_str: i === 12 ? "bad" : null,
    user_agent: null,
    cookie_json: null,
    tags: null,
    os_platform: null,
    notes: null,
    start_url: null,
  }));

  it("numbers each failure by its row in the file and reports progress per step", async () => {
    const progress: [number, number][] = [];
    const out = await importInSteps(
      rows,
      async (part) => {
        const bad = part.findIndex((r) => r.proxy_str === "bad");
        const messages = bad >= 0 ? [`Row ${bad + 1} (${part[bad]!.name}): invalid proxy: no port`] : [];
        return { status: "ok", data: { total_imported: part.length - messages.length, failed: messages.length, error_messages: messages, failed_rows: bad >= 0 ? [bad + 1] : [] } };
      },
      (done, imported) => progress.push([done, imported]),
    );
    expect(out).toEqual({ imported: 24, failures: [{ row: 13, reason: "Row 13 (P13): invalid proxy: no port" }], stoppedAt: null, error: null });
    expect(progress).toEqual([
      [10, 10],
      [20, 19],
      [25, 24],
    ]);
  });

  it("stops at a call that fails as a whole and says from which row nothing was imported", async () => {
    let calls = 0;
    const out = await importInSteps(rows, async (part) => {
      if (++calls === 2) return { status: "error", error: { code: "Internal", details: "disk full" } };
      return { status: "ok", data: { total_imported: part.length, failed: 0, error_messages: [], failed_rows: [] } };
    }, () => {});
    expect(out).toMatchObject({ imported: 10, stoppedAt: 11, error: { details: "disk full" } });
  });

  it.each<[string, string, number | undefined, { row: number; reason: string }]>([
    ["a message without a row, whole", "At most 1000 rows", undefined, { row: 21, reason: "At most 1000 rows" }],
    ["a row beyond the call, whole", "Row 9: beyond the step", 9, { row: 21, reason: "Row 9: beyond the step" }],
    // The row comes from the reply's field: a text that only looks like a row number is not one.
    ["a row-like text without its row, whole", "Row 2 (x): a profile named 'x' already exists", undefined, { row: 21, reason: "Row 2 (x): a profile named 'x' already exists" }],
    ["a row, renumbered in the file", "Row 2 (x): a profile named 'x' already exists", 2, { row: 22, reason: "Row 22 (x): a profile named 'x' already exists" }],
  ])("keeps %s", (_name, message, row, want) => {
    expect(failureOf(message, row, 20, 5)).toEqual(want);
  });
});

describe("import in steps, again", () => {
  it("goes on from a given row, numbering failures in the file", async () => {
    const rows = Array.from({ length: 15 }, (_, i) => ({ name: `P${i + 1}`, group_name: null, proxy_str: null, user_agent: null, cookie_json: null, tags: null, os_platform: null, notes: null, start_url: null }));
    const sent: string[][] = [];
    const out = await importInSteps(
      rows,
      async (part) => {
        sent.push(part.map((r) => r.name));
        return { status: "ok", data: { total_imported: part.length - 1, failed: 1, error_messages: ["Row 1 (x): a profile named 'x' already exists"], failed_rows: [1] } };
      },
      () => {},
      10,
      10,
    );
    expect(sent).toEqual([["P11", "P12", "P13", "P14", "P15"]]);
    expect(out.failures).toEqual([{ row: 11, reason: "Row 11 (x): a profile named 'x' already exists" }]);
  });
});

describe("import outcome toast", () => {
  const fail = (row: number) => ({ row, reason: `Row ${row} (P${row}): invalid proxy: no port` });
  const outcome = (imported: number, failures: { row: number; reason: string }[]) => ({ imported, failures, stoppedAt: null, error: null });

  it.each([
    ["every row imported", outcome(5, []), { type: "success", title: { key: "import.succeeded" } }],
    ["nothing imported, with reasons", outcome(0, [fail(1), fail(2)]), { type: "error", message: "Row 1 (P1): invalid proxy: no port, Row 2 (P2): invalid proxy: no port" }],
    ["nothing imported, no reasons", outcome(0, []), { type: "error", message: "none" }],
    ["one of five failed", outcome(4, [fail(3)]), {
      type: "warning",
      title: { key: "import.partial" },
      message: { key: "import.partial_body", values: { imported: 4, total: 5, failed: 1, reasons: "Row 3 (P3): invalid proxy: no port" } },
    }],
  ])("%s", (_name, given, expected) => {
    expect(importOutcomeNotice(given, 5, "none")).toMatchObject(expected);
  });

  it("names the first reasons of many and says there are more", () => {
    const toast = importOutcomeNotice(outcome(1, [fail(2), fail(3), fail(4), fail(5)]), 5, "none");
    expect(toast.message).toMatchObject({ values: { failed: 4, reasons: expect.stringMatching(/Row 4 .*; …$/) } });
    expect(JSON.stringify(toast.message)).not.toContain("Row 5");
  });
});
