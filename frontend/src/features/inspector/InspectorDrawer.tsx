import { useEffect, useRef, useState, type DragEvent, type KeyboardEvent, type ReactNode } from "react";
import { useStore } from "zustand";

import { commands, type MacroAction, type MacroSequence, type MacroStepResult, type ProfileStatusChangedEvent } from "../../bindings";
import type { ProfileRow, RowStatus } from "../../shared/profiles";
import { checkAction } from "../../shared/actionChecks";
import { macroRunLine, stepCountText } from "../../shared/messages";
import { currentLang, t, useT } from "../../i18n";
import { listen } from "../../ipc/bridge";
import { overlayHandlers } from "../../shared/overlayEvents";
import { macroActivityStore } from "../../shared/macroActivity";
import { uiStore, useUi } from "../../shared/ui";
import { Confirm } from "../../ui/Confirm";
import { keepTabInside, useModalFocus } from "../../ui/modalFocus";
import { profilesStore, useProfiles } from "../../shared/profiles";
import { editorStore } from "../../shared/workflow/editor";
import { stepTitle } from "../../shared/workflow/labels";
import {
  ADDABLE,
  isAttached,
  numberField,
  runnableCount,
  scoreTone,
  shownStep,
  statusBadge,
  T,
  timeMs,
  typeKey,
  validPosition,
  type InspectedElement,
} from "./model";
import { createInspectorStore, type InsertAt, type InspectorState, type InspectorStore } from "./store";
import "./inspector.css";

export function typeLabel(type: unknown): string {
  const key = typeKey(type);
  return key ? t(key) : t("macro.type_unknown", { n: String(type) });
}

// The drawer's profile as the back end has it now. The loaded page of the profile list keeps its
// rows current from events; a profile outside it would otherwise keep the status it was opened with.
function refreshProfile(id: string): void {
  void commands.getProfile(id).then(
    (r) => {
      const open = uiStore.getState().inspector;
      if (r.status === "ok" && open.profile?.id === id) uiStore.setState({ inspector: { ...open, profile: r.data } });
    },
    (e: unknown) => console.warn("Failed to read the inspected profile:", e),
  );
}

// Asks before the studio's unsaved work is replaced; resolves with the answer.
type AskReplace = (name: string) => Promise<boolean>;

function liveStore(askReplace: AskReplace): InspectorStore {
  return createInspectorStore({
    commands,
    toast: (toast) => uiStore.getState().pushToast(toast),
    check: (action, target) => checkAction(action, target),
    activity: {
      setRecording: (id, on) => macroActivityStore.getState().setRecording(id, on),
      setPlayback: (id, on, seq) => macroActivityStore.getState().setPlayback(id, on, seq),
    },
    startProfile: (id) => profilesStore.getState().startProfile(id, "chrome").finally(() => refreshProfile(id)),
    stopProfile: (id) => profilesStore.getState().stopProfile(id).finally(() => refreshProfile(id)),
    openWorkflow: async (def) => {
      const open = editorStore.getState();
      if (open.isDirty && !(await askReplace(open.flowName || t("workflows.untitled")))) return false;
      editorStore.getState().loadFlow(def, stepTitle);
      uiStore.getState().setActiveNav("workflows");
      uiStore.getState().closeInspector();
      return true;
    },
    clipboard: { read: () => navigator.clipboard.readText(), write: (text) => navigator.clipboard.writeText(text) },
    t,
  });
}

// A text shown for a while after an action, then gone.
function useFlash(ms: number): [string | null, (text: string) => void] {
  const [text, setText] = useState<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => void (timer.current && clearTimeout(timer.current)), []);
  return [
    text,
    (next) => {
      if (timer.current) clearTimeout(timer.current);
      setText(next);
      timer.current = setTimeout(() => setText(null), ms);
    },
  ];
}

function CopyButton({ text }: { text: string }) {
  const tr = useT();
  const [flash, show] = useFlash(2000);
  return (
    <button className="small" onClick={() => void navigator.clipboard.writeText(text).then(() => show(tr("inspector.copied")), () => {})}>
      {flash ?? tr("inspector.copy")}
    </button>
  );
}

function Offline({ body, onLaunch }: { body: string; onLaunch: () => void }) {
  const tr = useT();
  return (
    <div className="insp-offline" data-testid="inspector-offline">
      <h3>{tr("inspector.offline_title")}</h3>
      <p>{body}</p>
      <button className="primary" onClick={onLaunch}>
        {tr("inspector.launch")}
      </button>
    </div>
  );
}

function ElementCard({ element, store }: { element: InspectedElement; store: InspectorStore }) {
  const tr = useT();
  const [flash, show] = useFlash(3000);
  const tri = element.tri_selector;
  const a = tri?.semantic_anchor ?? null;
  const box = element.bounding_box;
  const r = Math.round;
  const tier = (label: string, value: string, copy: string, testId: string) => (
    <div className="insp-tier" data-testid={testId}>
      <div className="insp-tier-head">
        <b>{label}</b>
        <CopyButton text={copy} />
      </div>
      <code>{value || tr("inspector.none")}</code>
    </div>
  );
  return (
    <div className="insp-card" data-testid="element-card">
      <div className="insp-card-head">
        <code className="insp-tag">&lt;{element.tag_name.toLowerCase()}&gt;</code>
        {element.is_interactive && <span className="chip chip-info">{tr("inspector.interactive")}</span>}
        <span className="insp-box">{box ? `${r(box.width)}x${r(box.height)}px @ (${r(box.x)}, ${r(box.y)})` : tr("inspector.no_box")}</span>
      </div>
      {element.inner_text && <p className="insp-text">"{element.inner_text}"</p>}
      {tier(tr("inspector.tier1"), tri?.primary_selector ?? "", tri?.primary_selector ?? "", "tier-primary")}
      {tier(tr("inspector.tier2"), tri?.fallback_xpath ?? "", tri?.fallback_xpath ?? "", "tier-xpath")}
      <div className="insp-tier" data-testid="tier-anchor">
        <div className="insp-tier-head">
          <b>{tr("inspector.tier3")}</b>
          {a && <CopyButton text={JSON.stringify(a, null, 2)} />}
        </div>
        {a ? (
          <dl className="insp-anchor">
            <dt>{tr("inspector.anchor_tag")}</dt>
            <dd>
              {a.tag_name} {a.text_content && `"${a.text_content}"`}
            </dd>
            <dt>{tr("inspector.anchor_role")}</dt>
            <dd>
              {a.aria_role || tr("inspector.none_label")} / {a.aria_label || tr("inspector.none_label")}
            </dd>
            <dt>{tr("inspector.anchor_pos")}</dt>
            <dd>{a.relative_pos ? `(${a.relative_pos.u.toFixed(2)}, ${a.relative_pos.v.toFixed(2)})` : tr("inspector.na")}</dd>
            <dt>{tr("inspector.anchor_nearby")}</dt>
            <dd>{a.nearby_label || tr("inspector.none_label")}</dd>
          </dl>
        ) : (
          <p className="muted">{tr("inspector.no_semantic")}</p>
        )}
      </div>
      <div className="insp-card-actions">
        <button
          data-testid="test-highlight"
          onClick={() => void store.getState().testElement(element).then((found) => found !== null && show(tr(found ? "inspector.found" : "inspector.not_found")))}
        >
          {flash ?? tr("inspector.test_highlight")}
        </button>
        <button className="primary" data-testid="add-as-action" onClick={() => store.getState().addElementAsAction(element)}>
          {tr("inspector.add_action")}
        </button>
      </div>
    </div>
  );
}

function InspectorTab({ store, attached, status, onLaunch }: { store: InspectorStore; attached: boolean; status: RowStatus; onLaunch: () => void }) {
  const tr = useT();
  const s = useStore(store);
  const [flash, show] = useFlash(3000);
  if (!attached) return <Offline body={tr("inspector.offline_inspector")} onLaunch={onLaunch} />;
  const test = () => void s.testQuick().then((found) => found !== null && show(tr(found ? "inspector.tester_found" : "inspector.tester_missing")));
  return (
    <div className="insp-tab" data-testid="inspector-tab">
      <div className="insp-row">
        <button className={s.inspecting ? "danger" : "primary"} data-testid="inspector-toggle" data-on={s.inspecting} onClick={() => void s.toggleInspector(status)}>
          {tr(s.inspecting ? "inspector.stop" : "inspector.start")}
        </button>
        <span className="muted">{tr(s.inspecting ? "inspector.waiting" : "inspector.hint")}</span>
      </div>
      <label className="insp-field">
        <span>{tr("inspector.tester_label")}</span>
        <div className="insp-row">
          <input
            data-testid="tester-input"
            value={s.testerText}
            onChange={(e) => s.setTesterText(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter" && !e.nativeEvent.isComposing) test();
            }}
          />
          <button data-testid="tester-run" onClick={test}>
            {tr("inspector.tester_run")}
          </button>
        </div>
        {flash && (
          <span className={s.testerResult ? "ok" : "bad"} data-testid="tester-result">
            {flash}
          </span>
        )}
      </label>
      {s.current && <ElementCard element={s.current} store={store} />}
      {s.history.length > 1 && (
        <div className="insp-history">
          <h4>{tr("inspector.history")}</h4>
          {s.history.slice(1).map((e, i) => (
            <button key={`${e.tri_selector?.primary_selector ?? ""}-${i}`} className="insp-history-item" onClick={() => store.setState({ current: e })}>
              <code>&lt;{e.tag_name.toLowerCase()}&gt;</code> {e.tri_selector?.primary_selector || e.inner_text}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}

function StepResult({ result }: { result: MacroStepResult }) {
  const tr = useT();
  return (
    <>
      <span
        className={!result.success ? "bad" : result.target_fallback ? "tone-warning" : "ok"}
        data-testid="step-result"
        data-success={result.success}
        data-fallback={result.target_fallback ?? undefined}
      >
        {!result.success
          ? (result.error_category ?? tr("macro.result_failed"))
          : result.target_fallback
            ? tr(`macro.result_fallback.${result.target_fallback}`, { ms: result.duration_ms })
            : tr("macro.result_ms", { ms: result.duration_ms })}
      </span>
      {!result.success && result.error_message && (
        <div className="insp-error" data-testid="step-error">
          <b>{result.error_category ?? "RUNTIME_ERROR"}</b>
          {result.execution_attempt != null && (
            <span>
              {" "}
              {tr("macro.attempt")}
              {result.execution_attempt}
            </span>
          )}
          <div>
            {tr("macro.error_label")} {result.error_message}
          </div>
        </div>
      )}
    </>
  );
}

function NumberInput({ label, value, shown, field, onSet, disabled }: { label: string; value: number; shown: number; field: keyof MacroAction; onSet: (n: number) => void; disabled: boolean }) {
  const [text, setText] = useState(String(value || shown));
  useEffect(() => setText(String(value || shown)), [value, shown]);
  return (
    <label className="insp-field">
      <span>{label}</span>
      <input type="number" value={text} disabled={disabled} onChange={(e) => setText(e.target.value)} onBlur={() => onSet(numberField(field, text))} data-field={field} />
    </label>
  );
}

function StepFields({ action, edit, disabled }: { action: MacroAction; edit: (patch: Partial<MacroAction>) => void; disabled: boolean }) {
  const tr = useT();
  const type = Number(action.action_type);
  const text = (label: string, field: keyof MacroAction, value: string, kind = "text") => (
    <label className="insp-field">
      <span>{label}</span>
      <input type={kind} value={value} disabled={disabled} data-field={field} onChange={(e) => edit({ [field]: e.target.value })} />
    </label>
  );
  const tri = action.target_element;
  return (
    <div className="insp-step-fields">
      {text(tr("macro.field.description"), "description", action.description)}
      {type === T.NAVIGATE && text(tr("macro.field.url"), "navigate_url", action.navigate_url)}
      {type === T.TYPE_TEXT && (
        <>
          {text(tr("macro.field.text"), "text_value", action.text_value, action.is_masked ? "password" : "text")}
          {text(tr("macro.field.variable", { sample: "profile.email" }), "variable_name", action.variable_name)}
          <label className="insp-check">
            <input type="checkbox" checked={action.is_masked} disabled={disabled} onChange={(e) => edit({ is_masked: e.target.checked })} /> {tr("macro.field.masked")}
          </label>
          <NumberInput label={tr("macro.field.typing_delay")} value={action.typing_delay_ms} shown={50} field="typing_delay_ms" disabled={disabled} onSet={(n) => edit({ typing_delay_ms: n })} />
        </>
      )}
      {type === T.KEYPRESS && text(tr("macro.field.key"), "key_name", action.key_name)}
      {type === T.SLEEP && (
        <div className="insp-row">
          <NumberInput label={tr("macro.field.sleep_min")} value={action.sleep_min_ms} shown={500} field="sleep_min_ms" disabled={disabled} onSet={(n) => edit({ sleep_min_ms: n })} />
          <NumberInput label={tr("macro.field.sleep_max")} value={action.sleep_max_ms} shown={1500} field="sleep_max_ms" disabled={disabled} onSet={(n) => edit({ sleep_max_ms: n })} />
        </div>
      )}
      {type === T.SCROLL && (
        <div className="insp-row">
          <NumberInput label={tr("macro.field.delta_x")} value={action.scroll_delta_x} shown={0} field="scroll_delta_x" disabled={disabled} onSet={(n) => edit({ scroll_delta_x: n })} />
          <NumberInput label={tr("macro.field.delta_y")} value={action.scroll_delta_y} shown={400} field="scroll_delta_y" disabled={disabled} onSet={(n) => edit({ scroll_delta_y: n })} />
        </div>
      )}
      <div className="insp-row">
        <label className="insp-check">
          <input type="checkbox" checked={action.is_optional} disabled={disabled} onChange={(e) => edit({ is_optional: e.target.checked })} /> {tr("macro.field.optional")}
        </label>
        <NumberInput label={tr("macro.field.timeout")} value={action.timeout_ms} shown={5000} field="timeout_ms" disabled={disabled} onSet={(n) => edit({ timeout_ms: n })} />
      </div>
      {tri && (tri.primary_selector || tri.fallback_xpath) && (
        <div className="insp-tri" data-testid="tri-attached">
          {tr("macro.tri_attached")}: <code>{tri.primary_selector || tri.fallback_xpath}</code>
        </div>
      )}
    </div>
  );
}

function AddStepChoice({ count, where, onAdd, disabled, title }: { count: number; where?: number; onAdd: (type: number, at: InsertAt) => void; disabled: boolean; title?: string }) {
  const tr = useT();
  const [mode, setMode] = useState<"bottom" | "top" | "position">(where ? "position" : "bottom");
  const [position, setPosition] = useState(String(where ?? count + 1));
  const max = count + 1;
  const n = Number(position);
  const positionOk = mode !== "position" || validPosition(n, count);
  return (
    <div className="insp-add" data-testid="add-step">
      {where === undefined && (
        <div className="insp-row">
          <select value={mode} disabled={disabled} onChange={(e) => setMode(e.target.value as typeof mode)} aria-label={tr("macro.add_where")} data-testid="add-where">
            <option value="bottom">{tr("macro.at_bottom")}</option>
            <option value="top">{tr("macro.at_top")}</option>
            <option value="position">{tr("macro.at_position")}</option>
          </select>
          {mode === "position" && (
            <label className="insp-inline">
              {tr("macro.position_label", { max })}
              <input type="number" value={position} min={1} max={max} onChange={(e) => setPosition(e.target.value)} data-testid="add-position" />
            </label>
          )}
          {!positionOk && <span className="bad">{tr("macro.position_range", { max })}</span>}
        </div>
      )}
      <div className="insp-types">
        {ADDABLE.map((type) => (
          <button
            key={type}
            className="small"
            data-testid={`add-type-${type}`}
            disabled={disabled || !positionOk}
            title={title}
            onClick={() => onAdd(type, where ?? (mode === "position" ? n : mode))}
          >
            {tr(`macro.add.${type}`)}
          </button>
        ))}
      </div>
    </div>
  );
}

function StepCard(props: {
  action: MacroAction;
  index: number;
  count: number;
  store: InspectorStore;
  current: boolean;
  result: MacroStepResult | undefined;
  testing: boolean;
  editBlocked: string | null;
  onDragStart: (i: number) => void;
  onDrop: (i: number) => void;
}) {
  const { action, index, count, store, current, result, testing, editBlocked } = props;
  const tr = useT();
  const [open, setOpen] = useState(true);
  const s = store.getState();
  const blocked = editBlocked !== null;
  const keys = (e: KeyboardEvent) => {
    if (!e.altKey || blocked || e.target !== e.currentTarget) return;
    if (e.key === "ArrowUp" && index > 0) void s.move(index, index - 1);
    else if (e.key === "ArrowDown" && index < count - 1) void s.move(index, index + 1);
    else return;
    e.preventDefault();
  };
  return (
    <div
      className={`insp-step${action.is_disabled ? " disabled" : ""}${current ? " current" : ""}`}
      data-testid="macro-step"
      data-step-id={action.id}
      data-type={Number(action.action_type)}
      tabIndex={0}
      onKeyDown={keys}
      onDragOver={(e) => e.preventDefault()}
      onDrop={(e) => {
        e.preventDefault();
        props.onDrop(index);
      }}
    >
      <div className="insp-step-head">
        <span className="insp-drag" draggable={!blocked} title={tr("macro.drag")} onDragStart={(e: DragEvent) => {
          e.dataTransfer.effectAllowed = "move";
          e.dataTransfer.setData("text/plain", action.id);
          props.onDragStart(index);
        }}>
          ⠿
        </span>
        <span className="insp-order">{action.order}</span>
        <span className="chip">{typeLabel(action.action_type)}</span>
        <span className="insp-desc">{action.description}</span>
        {result && <StepResult result={result} />}
        <span className="insp-step-tools">
          <button className="icon" title={tr(open ? "macro.collapse" : "macro.expand")} onClick={() => setOpen(!open)}>
            {open ? "▾" : "▸"}
          </button>
          <button className="icon" title={editBlocked ?? tr("macro.move_up")} disabled={blocked || index === 0} onClick={() => void s.move(index, index - 1)}>
            ↑
          </button>
          <button className="icon" title={editBlocked ?? tr("macro.move_down")} disabled={blocked || index === count - 1} onClick={() => void s.move(index, index + 1)}>
            ↓
          </button>
          <button className="icon" title={editBlocked ?? tr(action.is_disabled ? "macro.enable" : "macro.disable")} disabled={blocked} onClick={() => s.toggleDisabled(action.id)}>
            {action.is_disabled ? "○" : "●"}
          </button>
          <button className="icon" title={tr("macro.test_step")} data-testid="test-step" disabled={testing} onClick={() => void s.testStep(action)}>
            ▶
          </button>
          <button className="icon danger" title={editBlocked ?? tr("macro.delete_step")} disabled={blocked} onClick={() => s.deleteAction(action.id)}>
            ✕
          </button>
        </span>
      </div>
      {open && <StepFields action={action} disabled={blocked} edit={(patch) => s.updateAction(action.id, patch)} />}
    </div>
  );
}

function InsertHere({ position, count, store, blocked }: { position: number; count: number; store: InspectorStore; blocked: string | null }) {
  const tr = useT();
  const [open, setOpen] = useState(false);
  return (
    <div className="insp-insert">
      <button className="link small" title={tr("macro.insert_here")} aria-label={tr("macro.insert_here")} disabled={blocked !== null} onClick={() => setOpen(!open)}>
        +
      </button>
      {open && (
        <AddStepChoice
          count={count}
          where={position}
          disabled={blocked !== null}
          onAdd={(type, at) => {
            store.getState().addStep(type, at);
            setOpen(false);
          }}
        />
      )}
    </div>
  );
}

function badgeTone(badge: string): string {
  if (badge === "failed") return "bad";
  if (badge === "completed") return "ok";
  return "";
}

function RecorderTab({ store, attached, status, onLaunch, profileId }: { store: InspectorStore; attached: boolean; status: RowStatus; onLaunch: () => void; profileId: string }) {
  const tr = useT();
  const s = useStore(store);
  const [savedFlash, showSaved] = useFlash(2500);
  const [copied, showCopied] = useFlash(2000);
  const drag = useRef<number | null>(null);
  const list = useRef<HTMLDivElement>(null);
  // Kept current through the macro activity store, which the check reads.
  useStore(macroActivityStore);
  if (!attached) return <Offline body={tr("inspector.offline_recorder")} onLaunch={onLaunch} />;

  const { sequence, plan } = s;
  const actions = sequence.actions;
  const runnable = runnableCount(plan, actions);
  const editCheck = checkAction("EditMacro", { profile_id: profileId, sequence_id: sequence.id });
  const editBlocked = editCheck.allowed ? null : (editCheck.message ?? tr("macro.cannot_edit"));
  const running = s.run !== "idle";
  const badge = statusBadge(s.run, s.stopped, s.report, actions.length, runnable);
  const active = actions.filter((a) => !a.is_disabled).length;
  const currentAction = actions.find((a) => a.id === s.currentActionId);
  const step = shownStep(s.currentStep, runnable);

  const onDragOverList = (e: DragEvent<HTMLDivElement>) => {
    const el = list.current;
    if (!el) return;
    const box = el.getBoundingClientRect();
    if (e.clientY - box.top < 40) el.scrollTop -= 8;
    else if (box.bottom - e.clientY < 40) el.scrollTop += 8;
  };

  return (
    <div className="insp-tab" data-testid="recorder-tab">
      <div className="insp-row">
        <button className={s.recording ? "danger" : "primary"} data-testid="record-toggle" data-on={s.recording} onClick={() => void s.toggleRecording(status)}>
          {tr(s.recording ? "macro.record_stop" : "macro.record_start")}
        </button>
        {s.recording && (
          <>
            <span className="insp-rec-dot" />
            <span>{tr("macro.recording")}</span>
            <button title={tr("macro.discard_hint")} data-testid="record-discard" onClick={() => void s.discardRecording()}>
              {tr("macro.discard")}
            </button>
          </>
        )}
      </div>
      <div className="insp-row insp-seq-head">
        <input className="insp-name" aria-label={tr("macro.name_label")} value={sequence.name} disabled={editBlocked !== null} title={editBlocked ?? undefined} onChange={(e) => s.setName(e.target.value)} data-testid="sequence-name" />
        <span className={`chip insp-badge ${badgeTone(badge)}`} data-testid="sequence-badge" data-badge={badge}>
          {tr(`macro.badge.${badge}`)}
        </span>
        <span data-testid="step-count">
          {stepCountText(actions.length)}
          {active < actions.length && ` ${tr("macro.active_count", { count: active })}`}
        </span>
        {s.score !== null && (
          <span className={`chip insp-score tone-${scoreTone(s.score)}`} data-testid="score">
            {tr("macro.score", { score: s.score })}
          </span>
        )}
      </div>
      <div className="insp-toolbar">
        <button disabled={actions.length === 0 || running} onClick={() => void s.audit()} data-testid="audit">
          {tr("macro.audit")}
        </button>
        <button disabled={actions.length === 0 || running || editBlocked !== null} title={editBlocked ?? undefined} onClick={() => void s.normalize()} data-testid="normalize">
          {tr("macro.normalize")}
        </button>
        <button disabled={editBlocked !== null} title={editBlocked ?? undefined} onClick={() => void s.importJson()}>
          {tr("macro.import")}
        </button>
        <button onClick={() => void s.exportJson().then((ok) => ok && showCopied(tr("inspector.copied")))}>{copied ?? tr("macro.export")}</button>
        <button disabled={actions.length === 0 || editBlocked !== null} title={editBlocked ?? undefined} onClick={() => s.clear()}>
          {tr("macro.clear")}
        </button>
        <button className="primary" disabled={editBlocked !== null} title={editBlocked ?? undefined} data-testid="save-macro" onClick={() => void s.save().then((ok) => ok && showSaved(tr("macro.saved_flash")))}>
          {savedFlash ?? tr("macro.save")}
        </button>
        <button disabled={actions.length === 0} onClick={() => void s.convert()} data-testid="convert">
          {tr("macro.convert")}
        </button>
      </div>
      <div className="insp-runbar">
        <button className="primary" data-testid="run-all" disabled={running || runnable === 0} title={runnable === 0 && actions.length > 0 ? tr("macro.all_disabled") : undefined} onClick={() => void s.runAll()}>
          {tr("macro.run_all", { count: runnable })}
        </button>
        {running && (
          <>
            {s.run === "paused" ? (
              <button onClick={() => void s.resume()} data-testid="run-resume">
                {tr("macro.resume")}
              </button>
            ) : (
              <button onClick={() => void s.pause()} data-testid="run-pause">
                {tr("macro.pause")}
              </button>
            )}
            <button className="danger" onClick={() => void s.stop()} data-testid="run-stop">
              {tr("macro.stop")}
            </button>
            <span data-testid="run-line">
              {macroRunLine(s.run === "paused", step, runnable)}
              {currentAction && ` — ${currentAction.description || typeLabel(currentAction.action_type)}`}
            </span>
          </>
        )}
        {!running && s.report && (
          <span
            className={s.report.failed_steps > 0 ? "bad" : s.report.step_results.some((r) => r.target_fallback) ? "tone-warning" : "ok"}
            data-testid="run-report"
          >
            {tr("macro.report_ok", { successful: s.report.successful_steps, total: s.report.total_steps })} · {tr("macro.report_ms", { duration: s.report.duration_ms })}
            {s.report.step_results.some((r) => r.target_fallback) && (
              <> · {tr("macro.report_fallbacks", { count: s.report.step_results.filter((r) => r.target_fallback).length })}</>
            )}
          </span>
        )}
      </div>
      <AddStepChoice count={actions.length} disabled={editBlocked !== null} title={editBlocked ?? undefined} onAdd={(type, at) => s.addStep(type, at)} />
      <div className="insp-steps" ref={list} onDragOver={onDragOverList} data-testid="macro-steps">
        {actions.length === 0 && <p className="muted">{tr("macro.empty")}</p>}
        {actions.map((a, i) => (
          <div key={a.id || i}>
            {i > 0 && <InsertHere position={i + 1} count={actions.length} store={store} blocked={editBlocked} />}
            <StepCard
              action={a}
              index={i}
              count={actions.length}
              store={store}
              current={running && a.id === s.currentActionId}
              result={s.results[a.id]}
              testing={s.testing[a.id] === true}
              editBlocked={editBlocked}
              onDragStart={(from) => (drag.current = from)}
              onDrop={(to) => {
                const from = drag.current;
                drag.current = null;
                if (from !== null && from !== to) void s.move(from, to);
              }}
            />
          </div>
        ))}
      </div>
    </div>
  );
}

function SavedTab({ store }: { store: InspectorStore }) {
  const tr = useT();
  const s = useStore(store);
  return (
    <div className="insp-tab" data-testid="saved-tab">
      <div className="insp-row">
        <h4>{tr("macro.saved_title")}</h4>
        <button className="small" onClick={() => void s.reloadSaved()} disabled={s.loading}>
          {tr("macro.refresh")}
        </button>
      </div>
      {s.saved.length === 0 && !s.loading && (
        <div className="insp-offline">
          <h3>{tr("macro.none_saved")}</h3>
          <p>{tr("macro.none_saved_body")}</p>
        </div>
      )}
      {s.saved.map((seq: MacroSequence) => (
        <div className="insp-saved" key={seq.id} data-testid="saved-macro" data-sequence-id={seq.id}>
          <div>
            <b>{seq.name}</b>
            <div className="muted">
              {tr("macro.steps_count", { count: seq.actions.length })} / {new Date(timeMs(seq.updated_at)).toLocaleString(currentLang())}
            </div>
          </div>
          <span className="insp-row">
            <button className="small primary" data-testid="load-macro" onClick={() => s.loadSaved(seq)}>
              {tr("macro.load")}
            </button>
            <button className="small danger" data-testid="delete-macro" onClick={() => void s.deleteSaved(seq)}>
              {tr("macro.delete")}
            </button>
          </span>
        </div>
      ))}
    </div>
  );
}

function Tabs({ tab, setTab }: { tab: InspectorState["tab"]; setTab: (t: InspectorState["tab"]) => void }) {
  const tr = useT();
  const item = (id: InspectorState["tab"], key: string): ReactNode => (
    <button role="tab" aria-selected={tab === id} data-testid={`tab-${id}`} onClick={() => setTab(id)}>
      {tr(key)}
    </button>
  );
  return (
    <div className="tabs" role="tablist">
      {item("inspector", "inspector.tab_inspector")}
      {item("recorder", "inspector.tab_recorder")}
      {item("saved", "inspector.tab_saved")}
    </div>
  );
}

// The element inspector and macro recorder of one profile, over any screen.
export function InspectorDrawer() {
  const tr = useT();
  const snapshot = useUi((s) => s.inspector.profile);
  const live = useProfiles((s) => s.profiles.find((p) => p.id === snapshot?.id));
  const profile: ProfileRow | null = live ?? snapshot;
  const [asking, setAsking] = useState<{ name: string; answer: (yes: boolean) => void } | null>(null);
  const [store] = useState(() => liveStore((name) => new Promise((answer) => setAsking({ name, answer }))));
  const reply = (yes: boolean) => {
    asking?.answer(yes);
    setAsking(null);
  };
  const tab = useStore(store, (s) => s.tab);
  const status: RowStatus = profile?.status ?? "IDLE";
  const attached = isAttached(status);
  const close = () => uiStore.getState().closeInspector();
  // Over the page as the dialogs are: it takes the focus, keeps Tab inside, and gives the focus
  // back to what had it (the row's button) when it closes.
  const box = useRef<HTMLElement>(null);
  useModalFocus(box, false);

  useEffect(() => {
    if (!profile) return;
    refreshProfile(profile.id);
    void store.getState().open({ id: profile.id, name: profile.name });
    // The three events reach this drawer while it is mounted for this profile.
    const handlers = {
      "inspector:element_inspected": (p: unknown) => store.getState().elementInspected(p),
      "recorder:action_recorded": (p: unknown) => store.getState().actionRecorded(p),
      "macro:step_progress": (p: unknown) => store.getState().stepProgress(p),
    };
    Object.assign(overlayHandlers, handlers);
    // The profile's status, also when it is not on the loaded page of the list.
    let unlisten: (() => void) | null = null;
    let gone = false;
    const id = profile.id;
    listen("profile:status-changed", (e) => {
      const p = e.payload as ProfileStatusChangedEvent | null;
      const open = uiStore.getState().inspector;
      if (p?.profile_id !== id || open.profile?.id !== id) return;
      uiStore.setState({ inspector: { ...open, profile: { ...open.profile, status: p.status } } });
    }).then(
      (un) => (gone ? un() : (unlisten = un)),
      (e: unknown) => console.error('Failed to listen to "profile:status-changed":', e),
    );
    return () => {
      gone = true;
      unlisten?.();
      for (const [name, fn] of Object.entries(handlers)) if (overlayHandlers[name] === fn) delete overlayHandlers[name];
    };
    // Only a change of profile starts over.
  }, [profile?.id]);

  useEffect(() => store.getState().statusChanged(status), [status]);
  useEffect(() => {
    const onKey = (e: globalThis.KeyboardEvent) => {
      const typing = e.target instanceof HTMLElement && e.target.closest("input, textarea, select, [contenteditable]") !== null;
      if (e.key === "Escape" && !typing && !document.querySelector('[role="dialog"][aria-modal="true"], [role="alertdialog"]')) close();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);
  // Exposed for the end-to-end tests, as the other stores are.
  useEffect(() => {
    (window as { __inspectorStore?: InspectorStore }).__inspectorStore = store;
  }, [store]);

  const launch = () => void store.getState().launch();
  const name = profile?.name || profile?.id || "";
  const body = !profile ? (
    <p className="insp-offline">{tr("inspector.no_profile")}</p>
  ) : tab === "inspector" ? (
    <InspectorTab store={store} attached={attached} status={status} onLaunch={launch} />
  ) : tab === "recorder" ? (
    <RecorderTab store={store} attached={attached} status={status} onLaunch={launch} profileId={profile.id} />
  ) : (
    <SavedTab store={store} />
  );

  return (
    <>
      <div className="drawer-scrim" onClick={close} />
      <aside
        ref={box}
        tabIndex={-1}
        className="drawer inspector-drawer"
        role="complementary"
        aria-label={tr("inspector.title")}
        data-testid="inspector-drawer"
        onKeyDown={(e) => keepTabInside(e, box.current)}
      >
        <div className="drawer-head">
          <h2>
            {tr("inspector.title")}
            <button className="icon insp-close" title={tr("common.close")} aria-label={tr("common.close")} onClick={close} data-testid="inspector-close">
              ✕
            </button>
          </h2>
          {profile && (
            <div className="insp-row insp-session">
              <b>{name}</b>
              <span className={`chip ${attached ? "chip-info" : ""}`} data-testid="session-badge">
                {tr(attached ? "inspector.attached" : "inspector.offline")}
              </span>
              {attached ? (
                <button className="small" onClick={() => void store.getState().stopSession()} data-testid="stop-session">
                  {tr("inspector.stop_session")}
                </button>
              ) : (
                <button className="small primary" onClick={launch} data-testid="launch-chrome">
                  {tr("inspector.launch")}
                </button>
              )}
            </div>
          )}
          <Tabs tab={tab} setTab={(t) => store.getState().setTab(t)} />
        </div>
        <div className="drawer-body">{body}</div>
      </aside>
      {asking && (
        <Confirm
          title={tr("workflows.discard_title")}
          body={tr("workflows.discard_body", { name: asking.name })}
          confirmLabel={tr("workflows.discard_open")}
          onConfirm={() => reply(true)}
          onCancel={() => reply(false)}
        />
      )}
    </>
  );
}

