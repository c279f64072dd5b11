// The built-in templates of the import dialog's gallery. Each is drawn as editor steps and turned
// into a workflow definition when picked, with a new identifier, new times and its own checksum;
// its name, description and parameter labels are written in the language of the moment.

import type { WorkflowDefinition, WorkflowParameter } from "../../bindings";
import { randomId, toDefinition, type EditorEdge, type EditorNode } from "../../shared/workflow/model";

export type TemplateKey = "fingerprint_audit" | "social_sign_in" | "csv_scraper";
export type TemplateCategory = "security" | "accounts" | "extraction";

type Translate = (key: string) => string;

interface TemplateSpec {
  key: TemplateKey;
  category: TemplateCategory;
  parameters: { name: string; type: string; required: boolean; default_value: string | number | null }[];
  steps: () => { nodes: EditorNode[]; edges: EditorEdge[] };
}

const sel = (primary: string) => ({ primary, fallback_xpath: "", semantic_anchor: "" });

// A chain of steps from a start node, each placed under the last; `links` adds the branches.
function chain(steps: [id: string, type: string, data: Record<string, unknown>][], links: [string, string, string | null][] = []): { nodes: EditorNode[]; edges: EditorEdge[] } {
  const nodes: EditorNode[] = [{ id: "node-start", type: "input", position: { x: 250, y: 100 }, data: {} }];
  steps.forEach(([id, type, data], i) => nodes.push({ id, type, position: { x: 250, y: 100 + (i + 1) * 210 }, data }));
  const edges: EditorEdge[] = [];
  const link = (source: string, target: string, sourceHandle: string | null) =>
    edges.push({ id: `edge-${source}-${sourceHandle ?? "out"}-${target}`, source, target, sourceHandle });
  if (links.length === 0) nodes.slice(1).forEach((n, i) => link(nodes[i]!.id, n.id, null));
  else for (const [s, t, h] of links) link(s, t, h);
  return { nodes, edges };
}

export const TEMPLATES: readonly TemplateSpec[] = [
  {
    key: "fingerprint_audit",
    category: "security",
    parameters: [
      { name: "sannysoft_url", type: "string", required: true, default_value: "https://bot.sannysoft.com/" },
      { name: "browserleaks_url", type: "string", required: true, default_value: "https://browserleaks.com/javascript" },
      { name: "audit_wait_ms", type: "number", required: false, default_value: 4000 },
    ],
    steps: () =>
      chain([
        ["node-bot-page", "gotoUrl", { url: "{{sannysoft_url}}", wait_until: "load", timeout_ms: 30000 }],
        ["node-bot-wait", "wait", { mode: "fixed", duration_ms: "{{audit_wait_ms}}" }],
        ["node-bot-shot", "screenshot", { screenshot_mode: "FullPage", format: "Png" }],
        ["node-leak-page", "gotoUrl", { url: "{{browserleaks_url}}", wait_until: "load", timeout_ms: 30000 }],
        ["node-leak-wait", "wait", { mode: "fixed", duration_ms: "{{audit_wait_ms}}" }],
        ["node-leak-agent", "evaluate", { expression: "navigator.userAgent", return_variable: "audit.user_agent" }],
        ["node-leak-shot", "screenshot", { screenshot_mode: "FullPage", format: "Png" }],
      ]),
  },
  {
    key: "social_sign_in",
    category: "accounts",
    parameters: [
      { name: "login_url", type: "string", required: true, default_value: null },
      { name: "username", type: "string", required: true, default_value: null },
      // Asked when the workflow runs, never written into the steps.
      { name: "password", type: "password", required: true, default_value: null },
    ],
    steps: () =>
      chain([
        ["node-open", "gotoUrl", { url: "{{login_url}}", wait_until: "domcontentloaded", timeout_ms: 30000 }],
        ["node-settle", "wait", { mode: "dom_stable", timeout_ms: 10000 }],
        ["node-user", "typeText", { text: "{{username}}", selector: sel('input[type="email"], input[name="username"], input[name="email"]'), delay_ms: 80, clear_before_typing: true }],
        ["node-pass", "typeText", { text: "{{password}}", selector: sel('input[type="password"]'), delay_ms: 80, clear_before_typing: true }],
        ["node-submit", "clickAt", { selector: sel('button[type="submit"], input[type="submit"]'), click_type: "single", mouse_button: "left", wait_before_ms: 300, wait_after_ms: 800 }],
        ["node-idle", "wait", { mode: "network_idle", timeout_ms: 15000 }],
        ["node-proof", "screenshot", { screenshot_mode: "Viewport", format: "Png" }],
      ]),
  },
  {
    key: "csv_scraper",
    category: "extraction",
    parameters: [
      { name: "input_csv_file", type: "string", required: true, default_value: null },
      { name: "target_url_template", type: "string", required: true, default_value: "https://example.com/item/{{item.id}}" },
      { name: "max_items", type: "number", required: false, default_value: 50 },
      { name: "min_delay_ms", type: "number", required: false, default_value: 1500 },
      { name: "max_delay_ms", type: "number", required: false, default_value: 4000 },
    ],
    steps: () =>
      chain(
        [
          ["node-rows", "loop", { loop_type: "foreach", collection: "rows", item_variable: "item", max_iterations: "{{max_items}}" }],
          ["node-visit", "gotoUrl", { url: "{{target_url_template}}", wait_until: "domcontentloaded", timeout_ms: 30000 }],
          ["node-extract", "evaluate", { expression: "document.title", return_variable: "item.title" }],
          [
            "node-pause",
            "evaluate",
            { expression: "new Promise((done) => setTimeout(done, {{min_delay_ms}} + Math.random() * Math.max(0, {{max_delay_ms}} - {{min_delay_ms}})))" },
          ],
          ["node-done", "screenshot", { screenshot_mode: "Viewport", format: "Png" }],
        ],
        [
          ["node-start", "node-rows", null],
          ["node-rows", "node-visit", "loop_body"],
          ["node-visit", "node-extract", null],
          ["node-extract", "node-pause", null],
          ["node-pause", "node-rows", null],
          ["node-rows", "node-done", "complete"],
        ],
      ),
  },
];

export const templateText = (key: TemplateKey, part: string) => `workflows.template.${key}.${part}`;

// The template as a new workflow: its own identifier and times, its texts in the language `tr`
// reads, and its steps' labels left to the language too.
export async function instantiateTemplate(key: TemplateKey, tr: Translate, now = Date.now()): Promise<WorkflowDefinition> {
  const spec = TEMPLATES.find((x) => x.key === key);
  if (!spec) throw new Error(`no template ${key}`);
  const { nodes, edges } = spec.steps();
  const parameters: WorkflowParameter[] = spec.parameters.map((p) => ({
    name: p.name,
    type: p.type,
    label: tr(templateText(key, `param.${p.name}`)),
    description: null,
    default_value: p.default_value,
    required: p.required,
  }));
  return toDefinition(
    nodes.map((n) => ({ ...n, data: { ...n.data, labelGenerated: true } })),
    edges,
    { id: randomId("flow-", now), name: tr(templateText(key, "name")), description: tr(templateText(key, "description")), author: "", parameters, variables: {} },
    new Date(now),
  );
}
