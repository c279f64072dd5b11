import { Fragment, memo, useEffect, useMemo, useRef, useState, type ComponentType, type KeyboardEvent } from "react";

import { commands, type AutonomyMode, type WorkflowDefinition, type WorkflowNode } from "../../bindings";
import { currentLang, t, useLang, useT } from "../../i18n";
import { errorText } from "../../ipc/errors";
import { requestRunParameters } from "../../shared/runParameters";
import { uiStore } from "../../shared/ui";
import { Dialog } from "../../ui/Dialog";
import { StepChangeMark } from "../../ui/StepChange";
import { signIn } from "../../shared/auth";
import { useSession } from "../../shared/session";
import { hubStore, useHub } from "../../shared/aiHub";
import { isRunning } from "../../shared/profiles";
import { profilesStore, useProfiles } from "../../shared/profiles";
import { runsStore } from "../../shared/runs";
import { editorStore } from "../../shared/workflow/editor";
import { copyName, copyWords, isChangedElsewhere, isWorkflowGone, nameBeside, workflowsStore } from "../../shared/workflows";
import { stepTitle } from "../../shared/workflow/labels";
import { rewriteChanges } from "../../shared/workflow/changes";
import { groupTurns, turnView, type TurnGroup } from "./conversation";
import { failureOfError, isBusy, type AgentEntry } from "./events";
import { agentStore, COMPOSER_LIMIT, composerCount, composerOver, isDraftUnsaved, profileNames, useAgent, WORKFLOW_NAME_LIMIT } from "./store";
import type { StreamText } from "./streamText";
import { failureWords, starters, stepWords, thinkingDuration, type FailureAction } from "../../shared/messages";
import "./agent.css";

const stepName = (type: string): string => {
  const key = `agent.step.${type}`;
  const text = t(key);
  return text === key ? type : text;
};

function failureAction(action: FailureAction) {
  switch (action) {
    case "new_session":
      return <button onClick={() => void agentStore.getState().reset()}>{t("agent.new_session")}</button>;
    case "usage_settings":
      return <button onClick={() => openHub("usage")}>{t("agent.open_usage_settings")}</button>;
    case "ai_settings":
      return <button onClick={() => openHub("providers")}>{t("agent.open_ai_settings")}</button>;
    case "sign_in":
      return <button onClick={() => void signIn()}>{t("auth.sign_in")}</button>;
    default:
      return null;
  }
}

function openHub(tab: "usage" | "providers" | "mcp") {
  hubStore.getState().requestTab(tab);
  uiStore.getState().setActiveNav("ai_mcp");
}

// One chunk of a long streamed text: a block of its own, redrawn only when it changes.
const Chunk = memo(function Chunk({ text }: { text: string }) {
  return <span className="agent-chunk">{text}</span>;
});

// The full chunks of a run: only the last chunk grows, so these stay as they are while it does.
const Sealed = memo(
  function Sealed({ chunks, start }: { chunks: readonly string[]; start: number }) {
    return (
      <>
        {chunks.slice(0, -1).map((c, i) => (
          <Chunk key={`${start}:${i}`} text={c} />
        ))}
      </>
    );
  },
  (a, b) => a.start === b.start && a.chunks.length === b.chunks.length && a.chunks.every((c, i) => i === a.chunks.length - 1 || c === b.chunks[i]),
);

function Streamed({ text }: { text: StreamText }) {
  return (
    <div className="agent-text">
      {text.map((run) => (
        <Fragment key={run.start}>
          <Sealed chunks={run.chunks} start={run.start} />
          <Chunk text={run.chunks[run.chunks.length - 1] ?? ""} />
        </Fragment>
      ))}
    </div>
  );
}

function Reasoning({ text, ended }: { text: StreamText; ended: { duration_ms: number } | null }) {
  const t = useT();
  const [open, setOpen] = useState(false);
  const started = useRef(Date.now());
  const [now, setNow] = useState(Date.now());
  useEffect(() => {
    if (ended) return;
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, [ended]);
  const label = ended ? thinkingDuration(ended.duration_ms, t) : t("agent.thinking", { duration: `${Math.round((now - started.current) / 1000)}s` });
  return (
    <details className="agent-reasoning" open={open || !ended} onToggle={(e) => setOpen((e.target as HTMLDetailsElement).open)}>
      <summary>{label}</summary>
      <Streamed text={text} />
    </details>
  );
}

const Turn = memo(
  function Turn({ group, showThinking, last }: { group: TurnGroup; showThinking: boolean; last: boolean }) {
    const t = useT();
    const lang = useLang();
    const view = useMemo(() => turnView(group.entries), [group.entries]);
    const failure = view.failure ? failureWords(view.failure, t, Date.now(), lang) : null;
    return (
      <section className="agent-turn" data-testid="agent-turn">
        {view.userText !== null && <div className="agent-user" data-testid="agent-user">{view.userText}</div>}
        {view.items.map((item) => {
          switch (item.kind) {
            case "reasoning":
              return showThinking ? <Reasoning key={item.key} text={item.text} ended={item.ended} /> : null;
            case "answer":
              return (
                <div key={item.key} className="agent-answer" data-testid="agent-answer">
                  {item.final !== null ? <div className="agent-text">{item.final}</div> : item.text ? <Streamed text={item.text} /> : null}
                </div>
              );
            case "tool":
              return (
                <div key={item.key} className={`agent-tool status-${item.step.status}`} data-testid="agent-tool" data-status={item.step.status}>
                  <span className="agent-tool-state">{t(`agent.tool_${item.step.status}`)}</span> {item.step.summary || item.step.tool}
                  {item.step.detail && item.step.status === "failed" && <div className="muted">{item.step.detail}</div>}
                </div>
              );
            case "error":
              return (
                <div key={item.key} className="tone-bad">
                  {item.message}
                </div>
              );
          }
        })}
        {failure && (
          <div className="agent-failure" role="alert" data-testid="agent-failure">
            {failure.text} {failureAction(failure.action)}
          </div>
        )}
        {last && view.suggestions.length > 0 && (
          <div className="agent-suggestions">
            {view.suggestions.map((s) => (
              <button key={s} onClick={() => agentStore.getState().setComposerText(s)}>
                {s}
              </button>
            ))}
          </div>
        )}
      </section>
    );
  },
  (a, b) => a.showThinking === b.showThinking && a.last === b.last && sameEntries(a.group.entries, b.group.entries),
);

function sameEntries(a: readonly AgentEntry[], b: readonly AgentEntry[]): boolean {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

// The turns before the last one, in blocks: while an answer streams into the last turn these are
// not drawn again, and a new turn redraws only the last block.
const BLOCK_TURNS = 64;
function blocksOf(turns: TurnGroup[]): TurnGroup[][] {
  const out: TurnGroup[][] = [];
  for (let i = 0; i < turns.length; i += BLOCK_TURNS) out.push(turns.slice(i, i + BLOCK_TURNS));
  return out;
}

const Earlier = memo(
  function Earlier({ turns, showThinking }: { turns: TurnGroup[]; showThinking: boolean }) {
    return (
      <>
        {turns.map((g) => (
          <Turn key={g.key} group={g} showThinking={showThinking} last={false} />
        ))}
      </>
    );
  },
  (a, b) => a.showThinking === b.showThinking && a.turns.length === b.turns.length && a.turns.every((g, i) => g.key === b.turns[i]!.key && sameEntries(g.entries, b.turns[i]!.entries)),
);

function Conversation() {
  const events = useAgent((s) => s.events);
  const showThinking = useAgent((s) => s.session?.show_thinking ?? true);
  const turns = useMemo(() => groupTurns(events), [events]);
  const end = useRef<HTMLDivElement>(null);
  const stick = useRef(true);
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (stick.current && box.current) box.current.scrollTop = box.current.scrollHeight;
  }, [events]);
  return (
    <div
      className="agent-conversation"
      data-testid="agent-conversation"
      ref={box}
      onScroll={(e) => {
        const el = e.currentTarget;
        stick.current = el.scrollHeight - el.scrollTop - el.clientHeight < 80;
      }}
    >
      {blocksOf(turns.slice(0, -1)).map((block, i) => (
        <Earlier key={i} turns={block} showThinking={showThinking} />
      ))}
      {turns.length > 0 && <Turn key={turns[turns.length - 1]!.key} group={turns[turns.length - 1]!} showThinking={showThinking} last />}
      <div ref={end} />
    </div>
  );
}

function PendingCard() {
  const t = useT();
  const pending = useAgent((s) => s.pendingRequest);
  const [value, setValue] = useState("");
  if (!pending) return null;
  const respond = (approve: boolean, v: string | null = null) => {
    setValue("");
    void agentStore.getState().respond(pending.requestId, approve, v);
  };
  if (pending.kind === "approval")
    return (
      <div className="agent-pending" data-testid="agent-approval">
        <b>{pending.summary}</b>
        {pending.reason && <p className="muted">{pending.reason}</p>}
        <div className="panel-actions">
          <button className="primary" onClick={() => respond(true)}>{t("agent.approve")}</button>
          <button onClick={() => respond(false)}>{t("agent.decline")}</button>
        </div>
      </div>
    );
  return (
    <form
      className="agent-pending"
      data-testid="agent-parameter"
      onSubmit={(e) => {
        e.preventDefault();
        respond(true, value);
      }}
    >
      <label className="field">
        {pending.label || pending.name}
        <input type={pending.secret ? "password" : "text"} autoComplete="off" value={value} onChange={(e) => setValue(e.target.value)} />
      </label>
      <div className="panel-actions">
        <button className="primary" type="submit">{t("agent.submit")}</button>
        <button type="button" onClick={() => respond(false)}>{t("agent.skip")}</button>
      </div>
    </form>
  );
}

function EmptyState({ profileId }: { profileId: string | null }) {
  const t = useT();
  useLang();
  const from = useMemo(() => uiStore.getState().previousNav, []);
  const profiles = useProfiles((s) => s.profiles);
  const chosen = profiles.find((p) => p.id === profileId);
  const runs = Object.values(runsStore.getState().runs).sort((a, b) => Date.parse(b.startedAt ?? "") - Date.parse(a.startedAt ?? ""));
  const editor = editorStore.getState();
  const list = starters(t, {
    runningProfile: chosen && isRunning(chosen.status) ? chosen.name : null,
    from,
    workflow: editor.activeFlowId ? editor.flowName || null : null,
    newestRunFailed: runs[0] ? runs[0].status === "failed" : null,
  });
  return (
    <div className="agent-empty" data-testid="agent-empty">
      <h3>{t("agent.empty_title")}</h3>
      <div className="agent-starters">
        {list.map((s) => (
          <button key={s} data-testid="agent-starter" onClick={() => agentStore.getState().setComposerText(s)}>
            {s}
          </button>
        ))}
      </div>
    </div>
  );
}

function Composer({ disabled, start }: { disabled: boolean; start: () => Promise<boolean> }) {
  const t = useT();
  const text = useAgent((s) => s.composerText);
  const busy = useAgent((s) => isBusy(s.agentState));
  const sending = useAgent((s) => s.isSending);
  const count = composerCount(text);
  const over = composerOver(text);
  const send = async () => {
    if (over || disabled || !text.trim() || sending || busy) return;
    const s = agentStore.getState();
    if (!s.session && !(await start())) return;
    const sent = text;
    agentStore.getState().setComposerText("");
    await agentStore.getState().sendMessage(sent);
    // A refused message comes back to the box, unless something new was written meanwhile.
    const after = agentStore.getState();
    if (after.lastError && !after.composerText) after.setComposerText(sent);
  };
  const onKey = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key === "Enter" && !e.shiftKey && !e.nativeEvent.isComposing) {
      e.preventDefault();
      void send();
    }
  };
  return (
    <div className="agent-composer">
      {busy && <p className="muted">{t("agent.busy_note")}</p>}
      <div className={`agent-count${over ? " tone-bad" : " muted"}`} data-testid="agent-count" data-over={over}>
        {t("agent.count", { count: count.toLocaleString(currentLang()), limit: COMPOSER_LIMIT.toLocaleString(currentLang()) })}
      </div>
      <textarea
        data-testid="agent-input"
        aria-label={t("agent.input_label")}
        placeholder={t("agent.placeholder")}
        value={text}
        disabled={disabled}
        onChange={(e) => agentStore.getState().setComposerText(e.target.value)}
        onKeyDown={onKey}
        rows={3}
      />
      <div className="panel-actions">
        {busy && <button onClick={() => void agentStore.getState().stopTurn()}>{t("agent.stop")}</button>}
        <button className="primary" data-testid="agent-send" disabled={disabled || over || busy || sending || !text.trim()} onClick={() => void send()}>
          {t("agent.send")}
        </button>
      </div>
    </div>
  );
}

// The stored version a rewrite of a saved workflow was made from (its id and version are the
// draft's), to show what the rewrite changes; none for a new draft or once it is saved.
function useRewriteBase(workflow: WorkflowDefinition | null): WorkflowDefinition | null {
  const [base, setBase] = useState<WorkflowDefinition | null>(null);
  const id = workflow?.id ?? null;
  const version = workflow?.updated_at ?? null;
  useEffect(() => {
    setBase(null);
    if (!id || !version) return;
    let live = true;
    commands.getWorkflow(id).then(
      (r) => live && r.status === "ok" && r.data.updated_at === version && setBase(r.data),
      () => {},
    );
    return () => {
      live = false;
    };
  }, [id, version]);
  return base;
}

function WorkflowPanel() {
  const t = useT();
  const workflow = useAgent((s) => s.workflow);
  const name = useAgent((s) => s.workflowName);
  const savedCopy = useAgent((s) => s.saved);
  const busy = useAgent((s) => isBusy(s.agentState));
  const session = useAgent((s) => s.session);
  const unsaved = useAgent((s) => isDraftUnsaved(s));
  const [confirmStudio, setConfirmStudio] = useState(false);
  const base = useRewriteBase(workflow);
  if (!workflow) return <p className="muted">{t("agent.no_draft")}</p>;
  const saved = savedCopy && savedCopy.draftId === workflow.id ? savedCopy : null;
  const words = (n: WorkflowNode) => stepWords(n, workflow.parameters, t, stepName);
  // Once kept, the stored workflow is the rewrite: nothing is left to tell apart.
  const changes = base && !(saved && !unsaved) ? rewriteChanges(base, workflow) : null;
  const steps = workflow.nodes.flatMap((n) => {
    const said = words(n);
    return said === null ? [] : [{ id: n.id, said, change: changes?.steps.get(n.id) }];
  });
  const removed = (changes?.removed ?? []).map(words).filter((w): w is string => w !== null);
  // The draft as saved: once saved, under the saved id and from the version it was saved as; a
  // rewrite of a stored workflow carries the version the assistant read.
  const named = (): WorkflowDefinition => ({ ...workflow, name: name.trim() || workflow.name, ...(saved ? { id: saved.id, updated_at: saved.version ?? workflow.updated_at } : {}) });
  // The version a save is checked against: the saved copy's, or the stored workflow's the
  // assistant rewrote; a new draft has none (its times are its own, nothing stored has them).
  const versionOf = (def: WorkflowDefinition, stored: readonly WorkflowDefinition[]): string | null =>
    saved ? (saved.version ?? null) : stored.some((w) => w.id === def.id) ? def.updated_at || null : null;
  const save = async (asCopy = false) => {
    const def = named();
    await workflowsStore.getState().load();
    const stored = workflowsStore.getState().workflows;
    let editedFrom = versionOf(def, stored);
    if (asCopy) {
      def.id = "";
      def.name = copyName(def.name, stored.map((w) => w.name), copyWords);
      editedFrom = null;
    } else def.name = nameBeside(def, stored, copyWords);
    const r = await commands.saveWorkflow(def, editedFrom).catch((e: unknown) => ({ status: "error" as const, error: e }));
    if (r.status === "error") {
      if (isChangedElsewhere(r.error)) {
        uiStore.getState().pushToast({ type: "error", title: { key: "agent.changed_elsewhere" }, action: { label: { key: "agent.save_copy" }, run: () => void save(true) } });
      } else if (isWorkflowGone(r.error) && editedFrom !== null) {
        // Its saved copy was deleted elsewhere: it is not brought back under its old id.
        uiStore.getState().pushToast({ type: "error", title: t("agent.save_failed", { reason: t("workflows.gone") }), action: { label: { key: "agent.save_copy" }, run: () => void save(true) } });
      } else uiStore.getState().pushToast({ type: "error", title: t("agent.save_failed", { reason: errorText(r.error) }) });
      return null;
    }
    if (r.data.name !== (name.trim() || workflow.name)) agentStore.getState().setWorkflowName(r.data.name);
    agentStore.getState().markWorkflowSaved(r.data.id, r.data.name, r.data.updated_at);
    void workflowsStore.getState().load();
    uiStore.getState().pushToast({ type: "success", title: { key: "agent.saved" } });
    return r.data.id;
  };
  const openInStudio = async () => {
    await workflowsStore.getState().load();
    const ed = editorStore.getState();
    const def = named();
    ed.loadFlow(def, stepTitle);
    // Saved from the studio, it is checked against the version it was drafted from, if any.
    editorStore.setState({ storedVersion: versionOf(def, workflowsStore.getState().workflows) });
    if (saved && !unsaved) ed.markSaved(saved.id);
    else {
      // Saved from the studio, the draft updates the workflow it is (a rewrite's, or its own once
      // saved); a new one goes beside a stored workflow of its name as a copy.
      ed.setMeta({ activeFlowId: saved?.id ?? workflow.id });
      if (!saved) editorStore.setState({ draftFlowId: workflow.id });
    }
    agentStore.getState().markWorkflowOpenedInStudio(saved?.id ?? null);
    setConfirmStudio(false);
    uiStore.getState().setActiveNav("workflows");
  };
  const run = async () => {
    if (!session?.profile_id) return;
    const values = workflow.parameters.length > 0 ? await requestRunParameters(name, workflow.parameters, false) : {};
    if (values === null) return;
    const profile = profileNames.get(session.profile_id) ?? session.profile_id;
    const id = saved && !unsaved ? saved.id : null;
    const sent = id ? null : named();
    // A run of an unsaved draft stores it first, as a save from the version it was made from.
    const r = await commands.executeWorkflow(session.profile_id, id, sent, values, sent?.updated_at || null).catch((e: unknown) => ({ status: "error" as const, error: e }));
    if (r.status === "error") {
      uiStore.getState().pushToast({ type: "error", title: { key: "agent.run_failed" }, message: errorText(r.error), action: { label: { key: "agent.review" }, run: () => uiStore.getState().setActiveNav("runs") } });
      return;
    }
    uiStore.getState().pushToast({ type: "success", title: t("agent.run_started", { name: profile }) });
  };
  return (
    <div data-testid="agent-workflow">
      <label className="field">
        {t("agent.workflow_name")}
        <input data-testid="agent-workflow-name" value={name} maxLength={WORKFLOW_NAME_LIMIT} onChange={(e) => agentStore.getState().setWorkflowName(e.target.value)} />
      </label>
      <ol className="agent-steps" data-testid="agent-steps">
        {steps.map((s) => (
          <li key={s.id} data-change={s.change?.change}>
            {s.said} <StepChangeMark change={s.change?.change} before={s.change?.change === "changed" ? words(s.change.before) : null} />
          </li>
        ))}
      </ol>
      {removed.length > 0 && (
        <div className="agent-steps-removed" data-testid="agent-steps-removed">
          <span className="pill bad step-change">{t("workflows.change_removed")}</span>
          <ul>
            {removed.map((w, i) => (
              <li key={i}>{w}</li>
            ))}
          </ul>
        </div>
      )}
      {workflow.parameters.length > 0 && (
        <>
          <p className="muted">{t("agent.params_note")}</p>
          <ul>
            {workflow.parameters.map((p) => (
              <li key={p.name}>{p.label || p.name}</li>
            ))}
          </ul>
        </>
      )}
      {unsaved && <p className="tone-warning">{t("agent.unsaved")}</p>}
      <div className="panel-actions wrap">
        <button className="primary" data-testid="agent-save-workflow" onClick={() => void save()}>{t("agent.save_workflow")}</button>
        <button onClick={() => (editorStore.getState().isDirty ? setConfirmStudio(true) : void openInStudio())}>{t("agent.open_in_studio")}</button>
        {session?.profile_id && (
          <button disabled={busy} onClick={() => void run()}>
            {t("agent.run_workflow")}
          </button>
        )}
      </div>
      {confirmStudio && (
        <Dialog title={t("workflows.discard_title")} onEscape={() => setConfirmStudio(false)}>
          <p>{t("workflows.discard_body", { name: editorStore.getState().flowName || t("workflows.untitled") })}</p>
          <div className="dialog-actions">
            <button onClick={() => setConfirmStudio(false)}>{t("common.cancel")}</button>
            <button className="primary" onClick={() => void openInStudio()}>{t("workflows.discard_open")}</button>
          </div>
        </Dialog>
      )}
    </div>
  );
}

const amount = (used: number, limit: number | null | undefined) =>
  limit ? t("agent.used_of", { used: used.toLocaleString(currentLang()), limit: limit.toLocaleString(currentLang()) }) : t("agent.used_no_limit", { used: used.toLocaleString(currentLang()) });

function UsagePanel() {
  const t = useT();
  const usage = useAgent((s) => s.usage);
  const today = useHub((s) => s.usage);
  const failed = useHub((s) => s.usageFailed);
  useEffect(() => void hubStore.getState().fetchUsage(), [usage?.steps_used]);
  return (
    <dl className="agent-usage" data-testid="agent-usage">
      <dt>{t("agent.usage_steps")}</dt>
      <dd>{usage ? amount(usage.steps_used, usage.step_limit) : t("common.unavailable")}</dd>
      <dt>{t("agent.usage_tokens")}</dt>
      <dd>{usage ? amount(usage.tokens_used, usage.token_limit) : t("common.unavailable")}</dd>
      <dt>{t("agent.usage_today_requests")}</dt>
      <dd>{today ? amount(today.today.requests, today.limits.daily_request_limit) : t(failed ? "ai_usage.load_failed" : "common.unavailable")}</dd>
      <dt>{t("agent.usage_today_tokens")}</dt>
      <dd>{today ? amount(today.today.prompt_tokens + today.today.completion_tokens, today.limits.daily_token_limit) : t(failed ? "ai_usage.load_failed" : "common.unavailable")}</dd>
    </dl>
  );
}

// The provider form shown until a provider is enabled is the AI hub's own, handed in.
export function AgentWorkspace({ ProviderSetup }: { ProviderSetup: ComponentType }) {
  const t = useT();
  const session = useAgent((s) => s.session);
  const events = useAgent((s) => s.events);
  const lastError = useAgent((s) => s.lastError);
  const lastErrorValue = useAgent((s) => s.lastErrorValue);
  const injection = useAgent((s) => s.injection);
  const unsaved = useAgent((s) => isDraftUnsaved(s));
  const providers = useHub((s) => s.providers);
  const loaded = useHub((s) => s.providersLoaded);
  const signedIn = useSession((s) => s.isAuthenticated);
  const profiles = useProfiles((s) => s.profiles);
  const [panel, setPanel] = useState(true);
  const [confirmNew, setConfirmNew] = useState(false);
  const [profileId, setProfileId] = useState<string | null>(null);
  const [mode, setMode] = useState<AutonomyMode>("ask_each_step");
  const [showThinking, setShowThinking] = useState(true);
  useEffect(() => void hubStore.getState().fetchProviders(), []);
  useEffect(() => {
    if (profilesStore.getState().profiles.length === 0) void profilesStore.getState().fetchProfiles().catch(() => {});
  }, []);
  useEffect(() => {
    for (const p of profiles) profileNames.set(p.id, p.name);
  }, [profiles]);

  const enabled = providers.filter((p) => p.is_enabled);
  const needsSetup = loaded && enabled.length === 0;
  const def = enabled.find((p) => p.is_default) ?? enabled[0];
  const hostedSignedOut = def?.provider_type === "brindlecrest_cloud" && !signedIn;
  const errFailure = failureWords(failureOfError(lastErrorValue) ?? { kind: "", details: "", usage_limit: null }, t, Date.now(), currentLang());
  const errSignIn = lastErrorValue?.code === "AiFailure" && errFailure.action === "sign_in";
  const fixed = session !== null;
  const start = () => agentStore.getState().startSession({ profileId, mode, showThinking });
  const sessionProfile = session?.profile_id ? (profiles.find((p) => p.id === session.profile_id)?.name ?? session.profile_id) : t("agent.no_profile");

  return (
    <div className="agent-workspace" data-testid="agent-workspace">
      <header className="agent-header">
        <h2>{t("agent.title")}</h2>
        <span className="agent-header-actions">
          <button data-testid="agent-new" onClick={() => (unsaved ? setConfirmNew(true) : void agentStore.getState().reset())}>{t("agent.new_conversation")}</button>
          <button aria-pressed={panel} onClick={() => setPanel(!panel)}>{t("agent.side_panel")}</button>
        </span>
      </header>
      {lastError && (
        <div className="agent-alert" role="alert" data-testid="agent-error">
          <span>{lastError}</span>
          {errSignIn && <button onClick={() => void signIn()}>{t("auth.sign_in")}</button>}
          <button aria-label={t("common.dismiss")} onClick={() => agentStore.getState().clearError()}>×</button>
        </div>
      )}
      <div className="agent-body">
        <div className="agent-main">
          {needsSetup && <ProviderSetup />}
          {hostedSignedOut && (
            <div className="agent-alert" data-testid="agent-sign-in-hint">
              <span>{t("ai_providers.cloud_sign_in")}</span>
              <button onClick={() => void signIn()}>{t("auth.sign_in")}</button>
            </div>
          )}
          <div className="agent-setup-row">
            <label>
              {t("agent.profile")}{" "}
              <select data-testid="agent-profile" disabled={fixed} value={fixed ? (session?.profile_id ?? "") : (profileId ?? "")} onChange={(e) => setProfileId(e.target.value || null)}>
                <option value="">{t("agent.no_profile")}</option>
                {profiles.map((p) => (
                  <option key={p.id} value={p.id}>
                    {p.name}
                    {isRunning(p.status) ? ` · ${t("agent.running")}` : ""}
                  </option>
                ))}
                {fixed && session?.profile_id && !profiles.some((p) => p.id === session.profile_id) && <option value={session.profile_id}>{sessionProfile}</option>}
              </select>
            </label>
            <label>
              {t("agent.mode")}{" "}
              <select data-testid="agent-mode" disabled={fixed} value={fixed ? session!.mode : mode} onChange={(e) => setMode(e.target.value as AutonomyMode)}>
                <option value="ask_each_step">{t("agent.mode_ask")}</option>
                <option value="auto">{t("agent.mode_auto")}</option>
              </select>
            </label>
            <label className="agent-thinking-switch">
              <input
                type="checkbox"
                checked={fixed ? session!.show_thinking : showThinking}
                onChange={(e) => (fixed ? void agentStore.getState().setShowThinking(e.target.checked) : setShowThinking(e.target.checked))}
              />{" "}
              {t("agent.show_thinking")}
            </label>
          </div>
          {fixed && <p className="muted">{t("agent.fixed_note")}</p>}
          {!fixed && mode === "auto" && <p className="tone-warning">{t("agent.auto_warning")}</p>}
          <p className="muted agent-privacy">{t("agent.privacy")}</p>
          {injection && (
            <div className="agent-alert" role="alert" data-testid="agent-injection">
              {t("agent.injection")}
            </div>
          )}
          {events.length === 0 ? <EmptyState profileId={profileId} /> : <Conversation />}
          <PendingCard />
          <Composer disabled={hostedSignedOut || needsSetup} start={start} />
        </div>
        {panel && (
          <aside className="agent-side" data-testid="agent-side">
            <h3>{t("agent.panel_workflow")}</h3>
            <WorkflowPanel />
            <h3>{t("agent.panel_usage")}</h3>
            <UsagePanel />
          </aside>
        )}
      </div>
      {confirmNew && (
        <Dialog title={t("agent.discard_title")} onEscape={() => setConfirmNew(false)} testId="agent-discard">
          <p>{t("agent.discard_body")}</p>
          <div className="dialog-actions">
            <button onClick={() => setConfirmNew(false)}>{t("common.cancel")}</button>
            <button
              className="danger"
              onClick={() => {
                setConfirmNew(false);
                void agentStore.getState().reset();
              }}
            >
              {t("agent.discard_confirm")}
            </button>
          </div>
        </Dialog>
      )}
    </div>
  );
}


// The benchmark feeds a long session through the store as the back end would.
declare global {
  interface Window {
    __agentStore?: typeof agentStore;
  }
}
if (typeof window !== "undefined") window.__agentStore = agentStore;
