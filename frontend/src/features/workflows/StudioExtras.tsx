// The studio's helpers around the canvas: the drafting assistant, the analysis, the template
// gallery, assigning the workflow to profiles, picking a selector from a live page, and the
// choice fields of the properties panel.

import { useEffect, useRef, useState } from "react";

import { commands, type AgentDraftDto, type SelectorConfig, type WorkflowAnalysisDto, type WorkflowDefinition, type WorkflowNode } from "../../bindings";
import { currentLang, t as tt, useT } from "../../i18n";
import { overlayHandlers } from "../../shared/overlayEvents";
import { errorText } from "../../ipc/errors";
import { uiStore } from "../../shared/ui";
import { Dialog } from "../../ui/Dialog";
import { StepChangeMark } from "../../ui/StepChange";
import { isRunning, profilesStore, useProfiles } from "../../shared/profiles";
import { updateBase } from "../../shared/profiles";
import { editorStore, useEditor } from "../../shared/workflow/editor";
import { choiceKey, choicesFor } from "./fields";
import { stepTitle } from "../../shared/workflow/labels";
import { editorTypeOf, fromDefinition, labelOf } from "../../shared/workflow/model";
import { rewriteChanges } from "../../shared/workflow/changes";
import { stepWords } from "../../shared/messages";
import { instantiateTemplate, TEMPLATES, templateText, type TemplateCategory, type TemplateKey } from "./templates";

const toast = (type: "success" | "error" | "warning" | "info", titleKey: string, message?: string) =>
  uiStore.getState().pushToast({ type, title: { key: titleKey }, message });

const language = () => (currentLang() === "vi" ? "vi" : "en");

// ---------------------------------------------------------------------------------------------
// Choice fields

// A screenshot's clip: four numbers, kept together as one object.
export function ClipFields({ value, label, onChange }: { value: unknown; label: (key: string) => string; onChange: (v: Record<string, number>) => void }) {
  const clip = (value && typeof value === "object" ? value : {}) as Record<string, unknown>;
  return (
    <div className="clip-fields" data-field-group="clip">
      {(["x", "y", "width", "height"] as const).map((k) => (
        <label key={k}>
          <span>{label(`clip_${k}`)}</span>
          <input
            type="number"
            data-field={`clip.${k}`}
            value={typeof clip[k] === "number" ? String(clip[k]) : ""}
            onChange={(e) => {
              const next: Record<string, number> = {};
              for (const part of ["x", "y", "width", "height"]) next[part] = typeof clip[part] === "number" ? (clip[part] as number) : 0;
              next[k] = e.target.value === "" ? 0 : Number(e.target.value);
              onChange(next);
            }}
          />
        </label>
      ))}
    </div>
  );
}

// A field holding a JSON object (a sub-workflow's inputs): written as text, kept only once it reads
// as an object; until then the text stays as typed and says what is wrong.
export function JsonField({ field, value, label, onChange }: { field: string; value: unknown; label: string; onChange: (v: Record<string, unknown>) => void }) {
  const t = useT();
  const shown = value && typeof value === "object" && !Array.isArray(value) && Object.keys(value).length ? JSON.stringify(value) : "";
  const [text, setText] = useState(shown);
  const [bad, setBad] = useState(false);
  useEffect(() => {
    // Another step selected, or an undo: the stored value is shown again.
    setText(shown);
    setBad(false);
  }, [shown]);
  return (
    <label>
      <span>{label}</span>
      <input
        data-field={field}
        className="mono"
        value={text}
        placeholder="{}"
        aria-invalid={bad || undefined}
        onChange={(e) => {
          setText(e.target.value);
          let parsed: unknown;
          try {
            parsed = e.target.value.trim() === "" ? {} : JSON.parse(e.target.value);
          } catch {
            parsed = undefined;
          }
          const ok = parsed !== null && typeof parsed === "object" && !Array.isArray(parsed);
          setBad(!ok);
          if (ok) onChange(parsed as Record<string, unknown>);
        }}
      />
      {bad && <span className="tone-bad" role="alert">{t("workflows.input_parameters_invalid")}</span>}
    </label>
  );
}

export function ChoiceField({ field, value, label, onChange }: { field: string; value: unknown; label: string; onChange: (v: string) => void }) {
  const t = useT();
  const c = choicesFor(field, value)!;
  const text = (o: string) => {
    if (o === "") return t("workflows.choice.unset");
    const key = choiceKey(field, o);
    const shown = t(key);
    return shown === key ? o : shown;
  };
  return (
    <label>
      <span>{label}</span>
      <select data-field={field} value={c.selected} onChange={(e) => onChange(e.target.value)}>
        {c.options.map((o) => (
          <option key={o} value={o}>{text(o)}</option>
        ))}
      </select>
    </label>
  );
}

// ---------------------------------------------------------------------------------------------
// Element picking

const INSPECTED = "inspector:element_inspected";

interface Inspected {
  tri_selector?: { primary_selector?: string; fallback_xpath?: string; semantic_anchor?: { text_content?: string } | null };
  inner_text?: string;
}

export function pickedSelector(p: Inspected): SelectorConfig {
  const tri = p.tri_selector ?? {};
  const anchor = (tri.semantic_anchor?.text_content ?? "").trim() || (p.inner_text ?? "").trim();
  return { primary: tri.primary_selector ?? "", fallback_xpath: tri.fallback_xpath ?? "", semantic_anchor: anchor };
}

// Fills a selector from the next element inspected in the first running browser; the inspector is
// started for it and stopped after.
export function PickButton({ onPicked }: { onPicked: (s: SelectorConfig) => void }) {
  const t = useT();
  const [waiting, setWaiting] = useState(false);
  const cancel = useRef<(() => void) | null>(null);
  useEffect(() => () => cancel.current?.(), []);
  const start = async () => {
    const profile = profilesStore.getState().profiles.find((p) => isRunning(p.status));
    if (!profile) return toast("warning", "workflows.pick_none_title", tt("workflows.pick_none"));
    const before = overlayHandlers[INSPECTED];
    let done = false;
    const finish = () => {
      if (done) return;
      done = true;
      if (overlayHandlers[INSPECTED] === handler) overlayHandlers[INSPECTED] = before;
      cancel.current = null;
      setWaiting(false);
      void commands.stopInspector(profile.id).catch((e: unknown) => console.warn("Stopping the inspector failed:", e));
    };
    const handler = (payload: unknown) => {
      before?.(payload);
      onPicked(pickedSelector(payload as Inspected));
      finish();
    };
    overlayHandlers[INSPECTED] = handler;
    cancel.current = finish;
    setWaiting(true);
    const r = await commands.startInspector(profile.id).catch((e: unknown) => ({ status: "error" as const, error: e }));
    if (r.status === "error") {
      finish();
      toast("error", "workflows.pick_failed", errorText(r.error));
    }
  };
  return waiting ? (
    <div className="pick-waiting" data-testid="pick-waiting">
      <span className="muted">{t("workflows.pick_waiting")}</span>
      <button onClick={() => cancel.current?.()}>{t("common.cancel")}</button>
    </div>
  ) : (
    <button data-testid="pick-element" onClick={() => void start()}>{t("workflows.pick")}</button>
  );
}

// ---------------------------------------------------------------------------------------------
// Template gallery

const CATEGORY_ORDER: readonly TemplateCategory[] = ["security", "accounts", "extraction"];

export function TemplateGallery({ onPick }: { onPick: (def: WorkflowDefinition) => void }) {
  const t = useT();
  const use = async (key: TemplateKey) => onPick(await instantiateTemplate(key, (k) => tt(k)));
  return (
    <div className="template-gallery" data-testid="template-gallery">
      {CATEGORY_ORDER.map((cat) => (
        <section key={cat}>
          <h4>{t(`workflows.template_category.${cat}`)}</h4>
          {TEMPLATES.filter((x) => x.category === cat).map((x) => (
            <div key={x.key} className="saved-entry" data-testid="template" data-template={x.key}>
              <div>
                <b>{t(templateText(x.key, "name"))}</b>
                <div className="muted">{t(templateText(x.key, "description"))}</div>
                <div className="muted">{t("workflows.count_parameters", { count: x.parameters.length })}</div>
              </div>
              <button className="primary" onClick={() => void use(x.key)}>{t("workflows.template_use")}</button>
            </div>
          ))}
        </section>
      ))}
    </div>
  );
}

// ---------------------------------------------------------------------------------------------
// Analysis

export function AnalysisPanel({ definition }: { definition: () => Promise<WorkflowDefinition> }) {
  const t = useT();
  const [useAi, setUseAi] = useState(false);
  const [busy, setBusy] = useState(false);
  const [result, setResult] = useState<WorkflowAnalysisDto | null>(null);
  const [error, setError] = useState<string | null>(null);
  const analyze = async () => {
    setBusy(true);
    setError(null);
    try {
      const r = await commands.agentAnalyzeWorkflow(await definition(), useAi, language());
      if (r.status === "error") {
        setResult(null);
        setError(errorText(r.error));
      } else setResult(r.data);
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };
  return (
    <div className="analysis" data-testid="analysis">
      <label className="switch">
        <input type="checkbox" data-testid="analysis-use-ai" checked={useAi} onChange={(e) => setUseAi(e.target.checked)} />
        <span>{t("workflows.analysis_use_ai")}</span>
      </label>
      <button className="primary" data-testid="analysis-run" disabled={busy} onClick={() => void analyze()}>
        {t(busy ? "workflows.analysis_running" : "workflows.analysis_run")}
      </button>
      {error && (
        <div className="notice error" role="alert" data-testid="analysis-error">
          <b>{t("workflows.analysis_failed")}</b> {error}
        </div>
      )}
      {result && (
        <div data-testid="analysis-result">
          {result.summary && <p>{result.summary}</p>}
          {result.ai_error && <p className="notice warning">{t("workflows.analysis_ai_error", { error: result.ai_error })}</p>}
          {result.findings.length === 0 ? (
            <p className="muted">{t("workflows.analysis_none")}</p>
          ) : (
            <ul className="issues">
              {result.findings.map((f, i) => (
                <li key={i} className={`issue issue-${f.severity}`} data-testid="finding" onClick={() => f.node_id && editorStore.getState().select(f.node_id)}>
                  <b>{t(`workflows.severity.${f.severity}`)}</b> {f.source === "ai" && <span className="badge">{t("workflows.analysis_ai_badge")}</span>} {f.title}
                  {f.detail && <div className="muted">{f.detail}</div>}
                  {f.suggestion && <div>{f.suggestion}</div>}
                </li>
              ))}
            </ul>
          )}
        </div>
      )}
    </div>
  );
}

// ---------------------------------------------------------------------------------------------
// Drafting assistant

const CHIPS = ["workflows.draft_chip_1", "workflows.draft_chip_2", "workflows.draft_chip_3", "workflows.draft_chip_4"];

// A node kind's name ("Navigate") as the studio titles its steps.
const kindTitle = (kind: string) => stepTitle(editorTypeOf(kind) ?? kind);

// `rewrite`: the open workflow the request changes, none for a new one.
export function DraftDialog({ onClose, rewrite }: { onClose: () => void; rewrite: () => Promise<WorkflowDefinition | null> }) {
  const t = useT();
  const [prompt, setPrompt] = useState("");
  const [busy, setBusy] = useState(false);
  const [reply, setReply] = useState<AgentDraftDto | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [confirm, setConfirm] = useState(false);
  // The open workflow as the assistant was given it, to show what its rewrite changes.
  const [base, setBase] = useState<WorkflowDefinition | null>(null);
  const draft = async () => {
    if (!prompt.trim()) return;
    setBusy(true);
    setError(null);
    setReply(null);
    try {
      const open = await rewrite();
      setBase(open);
      const r = await commands.agentDraftWorkflow(prompt.trim(), null, null, open);
      if (r.status === "error") setError(errorText(r.error));
      else setReply(r.data);
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };
  const workflow = reply?.workflow ?? null;
  const apply = () => {
    if (!workflow) return;
    editorStore.getState().restoreDraft(workflow, stepTitle, true);
    toast("success", "workflows.draft_applied_title", tt("workflows.draft_applied"));
    onClose();
  };
  const tryApply = () => (editorStore.getState().nodes.length > 1 ? setConfirm(true) : apply());
  if (confirm)
    return (
      <Dialog title={t("workflows.draft_replace_title")} onEscape={() => setConfirm(false)} testId="draft-replace">
        <p>{t("workflows.draft_replace_body")}</p>
        <div className="dialog-actions">
          <button onClick={() => setConfirm(false)}>{t("common.cancel")}</button>
          <button className="primary" onClick={apply}>{t("workflows.draft_replace")}</button>
        </div>
      </Dialog>
    );
  const steps = workflow ? fromDefinition(workflow, stepTitle).nodes : [];
  const changes = workflow && base ? rewriteChanges(base, workflow) : null;
  const words = (n: WorkflowNode) => stepWords(n, workflow?.parameters ?? [], t, kindTitle);
  const removed = changes ? fromDefinition({ ...base!, nodes: changes.removed, edges: [] }, stepTitle).nodes : [];
  return (
    <Dialog title={t("workflows.draft_title")} className="wide" onEscape={onClose} testId="draft-dialog">
      <label className="draft-prompt">
        <span>{t("workflows.draft_prompt")}</span>
        <textarea data-testid="draft-prompt" rows={3} value={prompt} onChange={(e) => setPrompt(e.target.value)} />
      </label>
      <div className="chips">
        {CHIPS.map((k) => (
          <button key={k} className="chip" onClick={() => setPrompt(tt(k))}>{t(k)}</button>
        ))}
      </div>
      {error && (
        <div className="notice error" role="alert" data-testid="draft-error">
          <b>{t("workflows.draft_failed")}</b> {error}
        </div>
      )}
      {reply && !workflow && (
        <div className="notice info" data-testid="draft-question">
          <b>{t("workflows.draft_question")}</b> {reply.question ?? t("common.unavailable")}
        </div>
      )}
      {workflow && (
        <div className="draft" data-testid="draft-result">
          <b>{workflow.name || t("workflows.untitled")}</b>
          <ol>
            {steps.map((n, i) => {
              const change = changes?.steps.get(n.id);
              return (
                <li key={n.id} data-change={change?.change}>
                  {labelOf(n)}{" "}
                  <StepChangeMark change={change?.change} before={change?.change === "changed" ? words(change.before) : null} after={words(workflow.nodes[i]!)} />
                </li>
              );
            })}
          </ol>
          {removed.length > 0 && (
            <p className="muted" data-testid="draft-removed">
              <span className="pill bad step-change">{t("workflows.change_removed")}</span> {removed.map(labelOf).join(", ")}
            </p>
          )}
          {workflow.parameters.length > 0 && (
            <p className="muted">
              {t("workflows.draft_parameters")} {workflow.parameters.map((p) => p.label || p.name).join(", ")}
            </p>
          )}
          {!reply!.grounded && <p className="notice warning">{t("workflows.draft_guess")}</p>}
        </div>
      )}
      <div className="dialog-actions">
        <button onClick={onClose}>{t("common.close")}</button>
        <button data-testid="draft-go" disabled={busy || !prompt.trim()} onClick={() => void draft()}>
          {t(busy ? "workflows.draft_running" : "workflows.draft_go")}
        </button>
        {workflow && (
          <button className="primary" data-testid="draft-apply" onClick={tryApply}>{t("workflows.draft_apply")}</button>
        )}
      </div>
    </Dialog>
  );
}

// ---------------------------------------------------------------------------------------------
// Assigning to profiles

export function AssignDialog({ onClose }: { onClose: () => void }) {
  const t = useT();
  const profiles = useProfiles((s) => s.profiles);
  const flowId = useEditor((s) => s.activeFlowId);
  const name = useEditor((s) => s.flowName);
  const [chosen, setChosen] = useState<Record<string, boolean>>({});
  const [busy, setBusy] = useState(false);
  const [failures, setFailures] = useState<{ name: string; error: string }[]>([]);
  const picked = profiles.filter((p) => chosen[p.id] && p.assigned_workflow_id !== flowId);
  const assign = async () => {
    if (!flowId) return;
    setBusy(true);
    const failed: { name: string; error: string }[] = [];
    let done = 0;
    for (const p of picked) {
      try {
        await profilesStore.getState().updateProfile({ ...updateBase(p), assigned_workflow_id: flowId });
        done++;
      } catch (e) {
        failed.push({ name: p.name, error: errorText(e) });
      }
    }
    setBusy(false);
    setFailures(failed);
    if (done) toast("success", "workflows.assign_done_title", tt("workflows.assign_done", { count: done }));
    if (!failed.length) onClose();
  };
  return (
    <Dialog title={t("workflows.assign_title")} onEscape={onClose} testId="assign-dialog">
      <p className="muted">{t("workflows.assign_body", { name: name || t("workflows.untitled") })}</p>
      <div className="assign-list">
        {profiles.length === 0 && <p className="muted">{t("workflows.no_profiles")}</p>}
        {profiles.map((p) => {
          const already = p.assigned_workflow_id === flowId;
          return (
            <label key={p.id} className="switch">
              <input type="checkbox" data-profile={p.id} disabled={already || busy} checked={already || !!chosen[p.id]} onChange={(e) => setChosen({ ...chosen, [p.id]: e.target.checked })} />
              <span>
                {p.name} {already && <em className="muted">{t("workflows.assign_already")}</em>}
              </span>
            </label>
          );
        })}
      </div>
      {failures.length > 0 && (
        <div className="notice error" role="alert" data-testid="assign-error">
          {failures.map((f) => (
            <div key={f.name}>
              {f.name}: {f.error}
            </div>
          ))}
        </div>
      )}
      <div className="dialog-actions">
        <button onClick={onClose}>{t("common.close")}</button>
        <button className="primary" data-testid="assign-go" disabled={busy || picked.length === 0} onClick={() => void assign()}>
          {t("workflows.assign_go", { count: picked.length })}
        </button>
      </div>
    </Dialog>
  );
}
