import { describe, expect, it } from "vitest";

import { createEditorStore } from "../../shared/workflow/editor";
import { choicesFor } from "./fields";
import { bindParameters, fromDefinition, kindOf, parseImport, swapNodes, toDefinition, validate, type EditorEdge, type EditorNode } from "../../shared/workflow/model";
import { pickedSelector } from "./StudioExtras";
import { instantiateTemplate, TEMPLATES } from "./templates";

const node = (id: string, type: string, data: Record<string, unknown> = {}, x = 0, y = 0): EditorNode => ({ id, type, position: { x, y }, data: { label: id, ...data } });
const edge = (source: string, target: string, sourceHandle: string | null = null): EditorEdge => ({ id: `${source}-${sourceHandle ?? "d"}-${target}`, source, target, sourceHandle });
const links = (edges: readonly EditorEdge[]) => edges.map((e) => `${e.source}${e.sourceHandle ? `:${e.sourceHandle}` : ""}>${e.target}`).sort();

describe("templates", () => {
  it.each(TEMPLATES.map((x) => x.key))("%s becomes a new workflow that validates and names its texts in the language", async (key) => {
    const def = await instantiateTemplate(key, (k) => `[${k}]`, 1_700_000_000_000);
    expect(def.id).toMatch(/^flow-[0-9a-z]+-[0-9a-z]{4}$/);
    expect(def.created_at).toBe(new Date(1_700_000_000_000).toISOString());
    expect(def.checksum).toMatch(/^sha256:[0-9a-f]{64}$/);
    expect(def.name).toBe(`[workflows.template.${key}.name]`);
    for (const p of def.parameters) expect(p.label).toBe(`[workflows.template.${key}.param.${p.name}]`);
    const { nodes, edges } = fromDefinition(def, (t) => t);
    expect(validate(nodes, edges).filter((i) => i.severity !== "info")).toEqual([]);
    // Reading a saved template back (as the import dialog does) keeps it whole.
    const again = await parseImport(JSON.stringify(def));
    expect(again.checksum).toBe(def.checksum);
  });

  it("gives each use its own identifier", async () => {
    const a = await instantiateTemplate("csv_scraper", (k) => k, 1000);
    const b = await instantiateTemplate("csv_scraper", (k) => k, 2000);
    expect(a.id).not.toBe(b.id);
  });

  it("binds the sign-in template's values into the steps, but never its password", async () => {
    const def = await instantiateTemplate("social_sign_in", (k) => k);
    const bound = bindParameters(def, { login_url: "https://site.test/login", username: "ana", password: "hunter2" });
    const text = JSON.stringify(bound);
    expect(text).not.toContain("hunter2");
    expect(text).toContain("https://site.test/login");
    const types = bound.nodes.map((n) => n.kind).filter((k) => k.type === "TypeText");
    expect(types.map((k) => (k.type === "TypeText" ? k.config.text : ""))).toEqual(["ana", "{{password}}"]);
    const canvas = fromDefinition(bound, (t) => t).nodes.filter((n) => n.type === "typeText").map((n) => kindOf(n));
    expect(canvas.map((k) => (k.type === "TypeText" ? k.config.text : ""))).toEqual(["ana", "{{password}}"]);
    expect(bound.variables).toEqual({ login_url: "https://site.test/login", username: "ana" });
    // A required secret left empty is not refused at import: it is asked when the workflow runs.
    expect(() => bindParameters(def, { login_url: "x", username: "y" })).not.toThrow();
    expect(() => bindParameters(def, { login_url: "", username: "y" })).toThrow(/login_url/);
  });
});

describe("swapping two steps", () => {
  const chain = [node("s", "input"), node("a", "gotoUrl", {}, 0, 100), node("b", "reload", {}, 0, 200), node("c", "scroll", {}, 0, 300)];

  it("exchanges the two along their edge, with their places", () => {
    const r = swapNodes(chain, [edge("s", "a"), edge("a", "b"), edge("b", "c")], "a", "b")!;
    expect(links(r.edges)).toEqual(["a>c", "b>a", "s>b"]);
    expect(r.nodes.find((n) => n.id === "a")!.position).toEqual({ x: 0, y: 200 });
    expect(r.nodes.find((n) => n.id === "b")!.position).toEqual({ x: 0, y: 100 });
    expect(new Set(r.edges.map((e) => e.id)).size).toBe(3);
  });

  it("keeps branch outputs into the pair and a loop's return", () => {
    const nodes = [node("s", "input"), node("l", "loop"), node("a", "reload"), node("b", "scroll"), node("x", "hover", { selector: "#x" })];
    const edges = [edge("s", "l"), edge("l", "a", "loop_body"), edge("a", "b"), edge("b", "l"), edge("l", "x", "complete")];
    const r = swapNodes(nodes, edges, "a", "b")!;
    expect(links(r.edges)).toEqual(["a>l", "b>a", "l:complete>x", "l:loop_body>b", "s>l"]);
    expect(validate(r.nodes, r.edges).filter((i) => i.severity === "error")).toEqual([]);
  });

  it("drops an edge that the rules refuse in its new place", () => {
    // An imported graph with an uncontrolled cycle b → x → b: moved, x → b becomes x → a, which
    // would close a → x → a again, so it goes; the rest follows the swap.
    const nodes = [node("s", "input"), node("a", "reload"), node("b", "scroll"), node("x", "evaluate")];
    const r = swapNodes(nodes, [edge("s", "a"), edge("a", "b"), edge("b", "x"), edge("x", "b")], "a", "b")!;
    expect(links(r.edges)).toEqual(["a>x", "b>a", "s>b"]);
  });

  it.each([
    ["a start node", [node("s", "input"), node("a", "reload")], [edge("s", "a")], "s", "a"],
    ["a condition", [node("c", "condition"), node("a", "reload")], [edge("c", "a", "true")], "c", "a"],
    ["steps not joined", [node("a", "reload"), node("b", "scroll")], [], "a", "b"],
    ["the edge read backwards", [node("a", "reload"), node("b", "scroll")], [edge("b", "a")], "a", "b"],
  ])("refuses %s", (_, nodes, edges, a, b) => {
    expect(swapNodes(nodes, edges, a, b)).toBeNull();
  });

  it("is one step of the editor's history", () => {
    const store = createEditorStore();
    store.setState({ nodes: chain, edges: [edge("s", "a"), edge("a", "b"), edge("b", "c")] });
    expect(store.getState().swap("s", "a")).toBe(false);
    expect(store.getState().past).toHaveLength(0);
    expect(store.getState().swap("a", "b")).toBe(true);
    expect(store.getState().isDirty).toBe(true);
    store.getState().undo();
    expect(links(store.getState().edges)).toEqual(["a>b", "b>c", "s>a"]);
  });
});

describe("restoring a draft", () => {
  it("loads like opening a workflow, but the editor is dirty; saving it clears the draft mark", async () => {
    const store = createEditorStore();
    store.getState().addNode("reload", "R");
    const def = await toDefinition([node("node-start", "input"), node("n", "reload")], [edge("node-start", "n")], {
      id: "flow-draft", name: "Draft", description: "", author: "", parameters: [], variables: {},
    });
    store.getState().restoreDraft(def, (t) => t, true);
    const s = store.getState();
    expect(s).toMatchObject({ activeFlowId: "flow-draft", flowName: "Draft", isDirty: true, draftFlowId: "flow-draft", past: [], future: [] });
    expect(s.nodes.map((n) => n.id)).toEqual(["node-start", "n"]);
    store.getState().markSaved("flow-draft");
    expect(store.getState()).toMatchObject({ isDirty: false, draftFlowId: null });
  });
});

describe("choice fields", () => {
  it.each([
    ["click_type", "single", "single"],
    ["click_type", "Double", "double"],
    ["screenshot_mode", "fullpage", "FullPage"],
    ["format", "Png", "Png"],
  ])("%s %j shows as %j", (field, value, selected) => {
    expect(choicesFor(field, value)!.selected).toBe(selected);
  });

  it("keeps a value outside the list offered as it is, and leaves free fields alone", () => {
    expect(choicesFor("mouse_button", "back")).toEqual({ options: ["back", "left", "right", "middle"], selected: "back" });
    expect(choicesFor("wait_until", "")!.options[0]).toBe("");
    expect(choicesFor("url", "x")).toBeNull();
  });
});

describe("picking an element", () => {
  it("takes the anchor's text, else the element's own text", () => {
    const tri = { primary_selector: "#go", fallback_xpath: "//button", semantic_anchor: { text_content: " Go " } };
    expect(pickedSelector({ tri_selector: tri, inner_text: "Press" })).toEqual({ primary: "#go", fallback_xpath: "//button", semantic_anchor: "Go" });
    expect(pickedSelector({ tri_selector: { ...tri, semantic_anchor: null }, inner_text: "Press" }).semantic_anchor).toBe("Press");
  });
});
