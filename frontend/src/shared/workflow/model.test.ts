import { describe, expect, it } from "vitest";

import type { WorkflowDefinition } from "../../bindings";
import {
  autoArrange,
  bindParameters,
  checkConnection,
  downloadName,
  fromDefinition,
  outline,
  parseImport,
  roleOf,
  toBase64,
  toDefinition,
  validate,
  type EditorEdge,
  type EditorNode,
  type FlowMeta,
} from "./model";

const node = (id: string, type: string, data: Record<string, unknown> = {}, x = 0, y = 0): EditorNode => ({ id, type, position: { x, y }, data: { label: id, ...data } });
const edge = (source: string, target: string, sourceHandle: string | null = null): EditorEdge => ({ id: `${source}-${sourceHandle ?? "d"}-${target}`, source, target, sourceHandle });
const meta = (name = "Flow"): FlowMeta => ({ id: "flow-1", name, description: "", author: "", parameters: [], variables: {} });
const title = (type: string) => `T:${type}`;

describe("definition conversion", () => {
  const nodes = [
    node("s", "input"),
    node("nav", "gotoUrl", { url: "https://a.test/", wait_until: "load", timeout_ms: 9000, max_retries: 2 }),
    node("clk", "click", { selector: "#go", click_type: "double", mouse_button: "right", wait_before_ms: 1, wait_after_ms: 2 }),
    node("w", "wait", { mode: "domstable", timeout_ms: 300, policy_timeout_ms: 5000 }),
    node("c", "condition", { operator: ">=", left_operand: "{{ page.count }}", right_operand: "3" }),
    node("l", "loop", { loop_type: "for_each", collection: "rows.all", item_variable: "{{ row }}" }),
    node("shot", "screenshot", { screenshot_mode: "viewport", format: "jpeg" }),
    node("call", "workflowCall", { workflow_id: "other" }),
  ];
  const edges = [edge("s", "nav"), edge("nav", "clk"), edge("clk", "w"), edge("w", "c"), edge("c", "l", "true"), edge("c", "shot", "false"), edge("l", "shot", "loop_body"), edge("l", "call", "complete")];

  it("saves each editor type as its node kind, policy and edge condition", async () => {
    const def = await toDefinition(nodes, edges, meta());
    const kind = (id: string) => def.nodes.find((n) => n.id === id)!.kind;
    expect(def.schema_version).toBe(1);
    expect(def.author).toBe("Brindlecrest User");
    expect(kind("s")).toEqual({ type: "Start" });
    expect(kind("nav")).toEqual({ type: "Navigate", config: { url: "https://a.test/", wait_until: "load" } });
    expect(kind("clk")).toEqual({
      type: "Click",
      config: { selector: { primary: "#go", fallback_xpath: null, semantic_anchor: null }, click_type: "Double", mouse_button: "Right", wait_before_ms: 1, wait_after_ms: 2 },
    });
    expect(kind("w")).toEqual({ type: "Wait", config: { DomStable: { timeout_ms: 300 } } });
    expect(kind("c")).toEqual({ type: "Condition", config: { left: { Variable: ["page", "count"] }, operator: "Gte", right: { Literal: "3" } } });
    expect(kind("l")).toEqual({ type: "Loop", config: { ForEach: { collection: ["rows", "all"], item_variable: "row" } } });
    expect(kind("shot")).toEqual({ type: "Screenshot", config: { mode: "Viewport", clip: null, format: "Jpeg" } });
    expect(def.nodes.find((n) => n.id === "nav")!.policy).toEqual({ timeout_ms: 9000, max_retries: 2, continue_on_error: false });
    // A wait node's own timeout is its kind's; the policy's is kept apart.
    expect(def.nodes.find((n) => n.id === "w")!.policy.timeout_ms).toBe(5000);
    expect(def.edges.map((e) => e.condition)).toEqual(["Always", "Always", "Always", "Always", "OnTrue", "OnFalse", "OnTrue", "OnFalse"]);
    expect(def.checksum).toMatch(/^sha256:[0-9a-f]{64}$/);
  });

  it("reads a saved workflow back to the same canvas", async () => {
    const def = await toDefinition(nodes, edges, meta());
    const back = fromDefinition(def, title);
    expect(back.nodes.map((n) => [n.id, roleOf(n.type), n.position])).toEqual(nodes.map((n) => [n.id, roleOf(n.type), n.position]));
    expect(back.edges.map((e) => [e.source, e.sourceHandle ?? null, e.target])).toEqual(edges.map((e) => [e.source, e.sourceHandle, e.target]));
    expect(await toDefinition(back.nodes, back.edges, meta())).toMatchObject({ nodes: def.nodes, edges: def.edges, checksum: def.checksum });
  });

  it("shows what a step runs when its stored fields say otherwise, and keeps the user's label", async () => {
    const def = await toDefinition([node("s", "input"), node("nav", "gotoUrl", { url: "https://a.test/", label: "Open the shop", timeout_ms: 9000 })], [edge("s", "nav")], meta());
    expect(fromDefinition(def, title).nodes[1]!.data).toMatchObject({ url: "https://a.test/", label: "Open the shop", timeout_ms: 9000 });
    // Changed elsewhere after the studio wrote its fields (or the fields edited in a file).
    const changed = (kind: WorkflowDefinition["nodes"][number]["kind"]): WorkflowDefinition => ({
      ...def,
      nodes: def.nodes.map((n) => (n.id === "nav" ? { ...n, kind, policy: { continue_on_error: false } } : n)),
    });
    const moved = changed({ type: "Navigate", config: { url: "https://b.test/", wait_until: null } });
    const nav = fromDefinition(moved, title).nodes[1]!;
    expect(nav).toMatchObject({ type: "gotoUrl", data: { url: "https://b.test/", label: "Open the shop" } });
    expect(nav.data.timeout_ms).toBeUndefined();
    expect((await toDefinition(fromDefinition(moved, title).nodes, [], meta())).nodes[1]!.kind).toEqual(moved.nodes[1]!.kind);
    const reload = fromDefinition(changed({ type: "Reload" }), title).nodes[1]!;
    expect(reload).toMatchObject({ type: "reload", data: { label: "Open the shop" } });
    expect(reload.data.url).toBeUndefined();
  });

  it.each([
    ["the older form's mode", { mode: "Viewport" }, "Viewport"],
    ["the studio's own field", { screenshot_mode: "Clip", mode: "Viewport" }, "Clip"],
    ["an older mode the back end does not read", { mode: "viewport" }, "FullPage"],
  ])("a screenshot stored without a kind keeps %s", async (_, data, mode) => {
    const def = { ...({} as WorkflowDefinition), nodes: [{ id: "shot", type: "screenshot", data } as never], edges: [] };
    const saved = await toDefinition(fromDefinition(def, title).nodes, [], meta());
    expect(saved.nodes[0]!.kind).toMatchObject({ type: "Screenshot", config: { mode } });
  });

  it("rebuilds the editor fields and outputs of a definition that has only kinds", () => {
    const back = fromDefinition(
      {
        ...({} as Omit<WorkflowDefinition, "nodes" | "edges">),
        nodes: [
          { id: "s", position: { x: 1, y: 2 }, policy: { continue_on_error: false }, kind: { type: "Start" } },
          { id: "l", position: { x: 0, y: 0 }, policy: { timeout_ms: 50, continue_on_error: true }, kind: { type: "Loop", config: { Count: { max_iterations: 4 } } } },
          { id: "c", position: { x: 0, y: 0 }, policy: { continue_on_error: false }, kind: { type: "Condition", config: { left: { Variable: ["a", "b"] }, operator: "Lt", right: { Literal: 5 } } } },
        ],
        edges: [
          { id: "e1", source: "l", target: "c", condition: "OnTrue" },
          { id: "e2", source: "c", target: "l", condition: "on_false" as never },
        ],
      },
      title,
    );
    expect(back.nodes[0]).toMatchObject({ type: "input", data: { label: "T:input", labelGenerated: true } });
    expect(back.nodes[1]!.data).toMatchObject({ loop_type: "repeat", max_iterations: 4, timeout_ms: 50, continue_on_error: true });
    expect(back.nodes[2]!.data).toMatchObject({ left_operand: "{{a.b}}", operator: "less_than", right_operand: "5" });
    expect(back.edges.map((e) => [e.sourceHandle, e.condition])).toEqual([["loop_body", "OnTrue"], ["false", "OnFalse"]]);
  });

  it.each([
    ["gotoUrl", { url: "https://x.test" }, "Goto https://x.test", true],
    ["wait", { mode: "fixed", duration_ms: 500 }, "Wait 500ms", true],
    ["wait", { mode: "network_idle", timeout_ms: 900 }, "Wait for network idle (max 900ms)", true],
    ["clickAt", { selector: { primary: "#a-very-long-selector-name-here" } }, "Click #a-very-long-selector-...", true],
    ["clickAt", { selector: { primary: "" } }, "Click Target", true],
    ["typeText", { text: "hello" }, 'Type "hello"', true],
    ["typeText", { text: "" }, "Type Text", true],
    ["gotoUrl", { url: "https://x.test" }, "Open the shop", false],
  ])("a %s node labelled %j / %s follows the language: %s", async (type, data, label, generated) => {
    const def = await toDefinition([node("n", type, { ...data, label })], [], meta());
    const back = fromDefinition(def, title).nodes[0]!;
    expect(back.data.label).toBe(generated ? `T:${type}` : label);
    // A generated label is never saved.
    const again = await toDefinition([back], [], meta());
    expect((again.nodes[0] as unknown as { data: Record<string, unknown> }).data.label).toBe(generated ? undefined : label);
  });

  it("keeps a sub-workflow's content hash only while its target is unchanged", async () => {
    const ref = { type: "WorkflowCall", config: { workflow_ref: { workflow_id: "a", content_hash: "sha256:x" }, input_parameters: {} } };
    const same = await toDefinition([node("n", "workflowCall", { workflow_id: "a", kind: ref })], [], meta());
    const moved = await toDefinition([node("n", "workflowCall", { workflow_id: "b", kind: ref })], [], meta());
    expect(same.nodes[0]!.kind).toMatchObject({ config: { workflow_ref: { content_hash: "sha256:x" } } });
    expect(moved.nodes[0]!.kind).toMatchObject({ config: { workflow_ref: { workflow_id: "b", content_hash: null } } });
  });

  it("computes the checksum over nodes and edges only", async () => {
    const a = await toDefinition(nodes, edges, meta("One"), new Date(1));
    const b = await toDefinition(nodes, edges, { ...meta("Two"), description: "changed" }, new Date(99999));
    const c = await toDefinition(nodes.slice(0, 2), edges.slice(0, 1), meta("One"), new Date(1));
    expect(a.checksum).toBe(b.checksum);
    expect(a.checksum).not.toBe(c.checksum);
  });
});

describe("connection rules", () => {
  const nodes = [node("s", "start"), node("a", "gotoUrl"), node("b", "clickAt"), node("c", "condition"), node("l", "loop"), node("x", "wait")];
  const edges = [edge("s", "a"), edge("a", "c"), edge("c", "b", "true"), edge("b", "l")];
  it.each([
    [{ source: "a", target: null }, "Source and target must be defined."],
    [{ source: "a", target: "a" }, "Self-connections are not allowed."],
    [{ source: "a", target: "zz" }, "Source or target node not found."],
    [{ source: "x", target: "s" }, "Start node cannot have incoming connections."],
    [{ source: "s", target: "a" }, "Duplicate connection already exists."],
    [{ source: "s", target: "x" }, "Start node can only have 1 outgoing connection."],
    [{ source: "c", target: "x", sourceHandle: "true" }, "Condition node already has a connection from the TRUE branch."],
    [{ source: "c", target: "x", sourceHandle: "false" }, null],
    [{ source: "a", target: "x" }, "This node already has an outgoing connection. Linear nodes have at most 1 output."],
    [{ source: "l", target: "a", sourceHandle: "complete" }, "Connection would create an uncontrolled cycle. Cycles must target a Loop node."],
    [{ source: "l", target: "x", sourceHandle: "loop_body" }, null],
  ])("%j -> %s", (c, want) => {
    expect(checkConnection(c, nodes, edges)?.message ?? null).toBe(want);
  });

  it("accepts a back edge into a loop and a second loop output, refuses a second of the same", () => {
    const withLoop = [...edges, edge("l", "x", "loop_body"), edge("x", "l")];
    expect(checkConnection({ source: "l", target: "a", sourceHandle: "complete" }, nodes, [edge("s", "l"), edge("l", "a", "loop_body")])).toBeNull();
    expect(checkConnection({ source: "l", target: "a", sourceHandle: "loop_body" }, nodes, withLoop)?.message).toBe("Loop node already has a connection from the loop_body output.");
  });

  it("lets an edge being moved ignore itself", () => {
    expect(checkConnection({ source: "a", target: "x" }, nodes, edges, "a-d-c")).toBeNull();
  });
});

describe("validation", () => {
  const messages = (nodes: EditorNode[], edges: EditorEdge[]) => validate(nodes, edges).map((i) => `${i.severity}: ${i.message}`);

  it.each([
    ["empty", [], [], ["error: The workflow has no nodes. Add a start node to begin."]],
    ["start alone", [node("s", "input")], [], ["info: Connect the start node to your first action step."]],
    [
      "no start",
      [node("a", "reload")],
      [],
      ["error: The workflow must contain exactly one start node.", 'info: Execution completes after step "a".'],
    ],
    [
      "two starts",
      [node("s", "input"), node("t", "start")],
      [edge("s", "t")],
      [
        "error: The workflow has 2 start nodes. Only one is allowed.",
        "error: The workflow has 2 start nodes. Only one is allowed.",
        "error: A start node cannot have incoming connections.",
        "error: Connect the start node to the first step in the workflow.",
      ],
    ],
    [
      "fields",
      [
        node("s", "input"),
        node("n1", "gotoUrl", { url: "" }),
        node("n2", "gotoUrl", { url: "ftp://x" }),
        node("k", "clickAt", { selector: { primary: " " } }),
        node("t", "typeText", { text: "" }),
        node("w1", "wait", { mode: "dom_stable", timeout_ms: 50 }),
        node("w2", "wait", { mode: "fixed", duration_ms: 0 }),
        node("e", "evaluate", { expression: "" }),
        node("h", "hover", { selector: {} }),
        node("sub", "workflowCall", { workflow_id: "", disabled: true }),
      ],
      [edge("s", "n1"), edge("n1", "n2"), edge("n2", "k"), edge("k", "t"), edge("t", "w1"), edge("w1", "w2"), edge("w2", "e"), edge("e", "h"), edge("h", "sub")],
      [
        'error: Navigation node "n1" needs a target URL.',
        'warning: URL "ftp://x" does not start with http://, https://, file://, about:, or a variable template.',
        'error: Click node "k" needs a CSS, XPath, or semantic selector.',
        'error: Type text node "t" needs text to enter.',
        'error: Wait node "w1" must have a timeout of at least 100 ms.',
        'error: Wait node "w2" must have a duration greater than 0 ms.',
        'error: Evaluate node "e" needs a JavaScript expression.',
        'error: Hover node "h" needs an element selector.',
        'info: Node "sub" is disabled and will be skipped during execution.',
        'error: Sub-workflow call "sub" needs a target workflow ID.',
        'info: Execution completes after step "sub".',
      ],
    ],
    [
      "disabled branching steps block the run",
      [node("s", "input"), node("c", "condition", { left_operand: "x", disabled: true }), node("l", "loop", { disabled: true }), node("a", "reload"), node("b", "reload")],
      [edge("s", "c"), edge("c", "l", "true"), edge("c", "a", "false"), edge("l", "b", "loop_body"), edge("l", "a", "complete")],
      [
        'error: Node "c" is disabled, but a condition or loop cannot be skipped: it has no single way on. Enable it or remove it to run the workflow.',
        'error: Node "l" is disabled, but a condition or loop cannot be skipped: it has no single way on. Enable it or remove it to run the workflow.',
        'info: Execution completes after step "a".',
        'info: Execution completes after step "b".',
      ],
    ],
    [
      "unreached and loose",
      [node("s", "input"), node("a", "reload"), node("b", "reload"), node("c", "reload")],
      [edge("s", "a"), edge("b", "a")],
      [
        'error: Node "b" cannot be reached from the start node.',
        'error: Node "c" is not connected to the workflow.',
        'info: Execution completes after step "a".',
        'info: Execution completes after step "c".',
      ],
    ],
    [
      "broken edges",
      [node("s", "input"), node("a", "reload")],
      [edge("s", "a"), edge("a", "a"), edge("s", "a"), { id: "ghost", source: "a", target: "gone" }],
      [
        'error: Node "a" cannot connect to itself.',
        'error: A duplicate connection runs from "s" to "a".',
        'error: Edge "ghost" references a missing target node "gone".',
        'error: An uncontrolled cycle includes node "a".',
      ],
    ],
    [
      "a label or a field past what a step keeps",
      [node("s", "input"), node("a", "reload", { label: "x".repeat(300_000) }), node("t", "typeText", { label: "Type", text: "é".repeat(140_000) })],
      [edge("s", "a"), edge("a", "t")],
      [
        `error: The label of step 2 ("${"x".repeat(40)}…") is too long: 300000 characters. A step keeps at most 262144 bytes of label and settings.`,
        'error: The text of step 3 ("Type") is too long: 140000 characters. A step keeps at most 262144 bytes of label and settings.',
        'info: Execution completes after step "Type".',
      ],
    ],
    [
      "condition and loop without branches",
      [node("s", "input"), node("c", "condition", { left_operand: "" }), node("l", "loop", { max_iterations: 0 })],
      [edge("s", "c"), edge("c", "l", "true")],
      [
        'error: Condition node "c" needs a left operand or variable.',
        'warning: Condition node "c" has no false branch connected.',
        'error: Loop node "l" must allow at least 1 iteration.',
        'warning: Loop node "l" has no loop body connection.',
        'warning: Loop node "l" has no exit or completion connection.',
      ],
    ],
  ])("%s", (_name, nodes, edges, want) => {
    expect(messages(nodes as EditorNode[], edges as EditorEdge[]).sort()).toEqual([...want].sort());
  });

  it("reports a cycle that no loop controls on each of its nodes, and none through a loop", () => {
    const plain = [node("s", "input"), node("a", "reload"), node("b", "reload")];
    const cycle = [edge("s", "a"), edge("a", "b"), edge("b", "a")];
    expect(validate(plain, cycle).filter((i) => i.message.includes("uncontrolled")).map((i) => i.nodeId)).toEqual(["a", "b"]);
    const looped = [node("s", "input"), node("a", "loop"), node("b", "reload")];
    expect(validate(looped, [edge("s", "a"), edge("a", "b", "loop_body"), edge("b", "a")]).filter((i) => i.message.includes("uncontrolled"))).toEqual([]);
  });
});

describe("auto-arrange", () => {
  const nodes = [node("s", "input"), node("c", "condition"), node("f", "reload"), node("t", "reload"), node("z", "reload", {}, 999, 999), node("end", "reload")];
  // The false branch is listed first: the layout still puts true on the left.
  const edges = [edge("s", "c"), edge("c", "f", "false"), edge("c", "t", "true"), edge("t", "end"), edge("f", "end")];
  const at = (list: EditorNode[]) => Object.fromEntries(list.map((n) => [n.id, [n.position.x, n.position.y]]));

  it("lays layers by longest path, true before false, unreached nodes in a column on the right", () => {
    expect(at(autoArrange(nodes, edges))).toEqual({ s: [250, 100], c: [250, 310], t: [60, 520], f: [440, 520], end: [250, 730], z: [560, 100] });
  });

  it("exchanges the axes when horizontal and shrinks the boxes when compact", () => {
    expect(at(autoArrange(nodes, edges, "horizontal"))).toMatchObject({ s: [250, 100], c: [630, 100], t: [1010, -5], f: [1010, 205], end: [1390, 100], z: [1510, 100] });
    expect(at(autoArrange(nodes, edges, "compact"))).toMatchObject({ c: [250, 240], t: [100, 380], f: [400, 380] });
    expect(at(autoArrange(nodes, edges, "reset"))).toMatchObject({ s: [250, 150], c: [250, 290], end: [250, 850] });
  });

  it("ignores the edges back into loops, so a loop's body sits below it", () => {
    const list = [node("s", "input"), node("l", "loop"), node("b", "reload")];
    expect(at(autoArrange(list, [edge("s", "l"), edge("l", "b", "loop_body"), edge("b", "l")]))).toEqual({ s: [250, 100], l: [250, 310], b: [250, 520] });
  });
});

describe("import", () => {
  const flow = { name: "Mine", nodes: [{ id: "s", position: { x: 0, y: 0 }, policy: { continue_on_error: false }, kind: { type: "Start" } }] };

  it("reads JSON and Base64 alike and fills what is missing", async () => {
    const json = await parseImport(`  ${JSON.stringify(flow)} \n`, 36 ** 3);
    expect(json).toMatchObject({ schema_version: 1, id: "flow-1000", name: "Mine", edges: [], parameters: [] });
    expect(json.checksum).toMatch(/^sha256:[0-9a-f]{64}$/);
    expect(await parseImport(toBase64(JSON.stringify({ ...flow, name: "Tiếng Việt", schema_version: "2" })))).toMatchObject({ name: "Tiếng Việt", schema_version: 2 });
  });

  it.each([
    ["", "Please paste or upload a workflow payload."],
    ["not base64 !!", "Input is not valid JSON or a recognized Base64 workflow bundle."],
    ["{nope", "Invalid JSON syntax. Check the workflow file contents."],
    ["[]", 'The workflow structure is invalid: the "nodes" array is missing.'],
    ['{"name":"x"}', 'The workflow structure is invalid: the "nodes" array is missing.'],
    [toBase64('"text"'), "The workflow payload must be an object."],
  ])("%j fails with %s", async (text, message) => {
    await expect(parseImport(text)).rejects.toThrow(message);
  });

  it("binds parameter values into every text field, the variables and the defaults", async () => {
    const def = await parseImport(
      JSON.stringify({
        ...flow,
        parameters: [
          { name: "site", type: "string", label: "Site", required: true },
          { name: "who", type: "string", label: "Who", required: false },
        ],
        nodes: [{ id: "n", position: { x: 0, y: 0 }, policy: { continue_on_error: false }, kind: { type: "Navigate", config: { url: "{{parameters.site}}/u/{{who}}?{{other}}" } } }],
      }),
    );
    const bound = bindParameters(def, { site: "https://a.test", who: "ann" });
    expect(bound.nodes[0]!.kind).toEqual({ type: "Navigate", config: { url: "https://a.test/u/ann?{{other}}" } });
    expect(bound.variables).toEqual({ site: "https://a.test", who: "ann" });
    expect(bound.parameters.map((p) => p.default_value)).toEqual(["https://a.test", "ann"]);
    expect(() => bindParameters(def, { site: "  " })).toThrow('Required parameter "site" must not be empty.');
  });

  it.each([
    ["My Flow: v2!", "my-flow-v2.brindlecrest-flow"],
    ["--Ünïcode--", "n-code.brindlecrest-flow"],
    ["!!!", "workflow.brindlecrest-flow"],
  ])("names %j's download %s", (name, want) => expect(downloadName(name)).toBe(want));
});

describe("outline", () => {
  it("numbers steps in execution order with branches one level deeper, loose nodes last", () => {
    const nodes = [node("s", "input"), node("c", "condition"), node("t", "reload"), node("f", "reload"), node("loose", "reload")];
    const rows = outline(nodes, [edge("s", "c"), edge("c", "f", "false"), edge("c", "t", "true")]);
    expect(rows.map((r) => [r.nodeId, r.number, r.depth, r.branch])).toEqual([
      ["s", "01", 0, null],
      ["c", "02", 0, null],
      ["t", "03", 1, "True"],
      ["f", "04", 1, "False"],
      ["loose", "--", 0, "Disconnected"],
    ]);
  });
});
