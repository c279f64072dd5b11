import { useEffect, useMemo, useRef, useState, type ComponentType } from "react";

import { commands, type WorkflowDefinition } from "../../../bindings";
import type { ProfileRow } from "../../../shared/profiles";
import { useT } from "../../../i18n";
import { errorText } from "../../../ipc/errors";
import { EMPTY_PROXY, type ProxyEditorProps } from "../../../shared/proxyText";
import { profilesStore, withCreated } from "../../../shared/profiles";
import { uiStore, useUi, type DrawerMode } from "../../../shared/ui";
import { restartStore } from "../../../shared/restartStore";
import { Confirm } from "../../../ui/Confirm";
import { saveErrorOf } from "./saveError";
import {
  buildRequest,
  cloneSourceName,
  cloneTags,
  editedTags,
  EMPTY_FORM,
  formFromDraft,
  formFromProfile,
  formsEqual,
  nameProblem,
  PLATFORMS,
  proxyProblems,
  POLICIES,
  randomized,
  RESOLUTIONS,
  userAgentPreview,
  withoutStoredPassword,
  type ProfileForm,
} from "./form";
import "../../../styles/forms.css";
import { keepTabInside } from "../../../ui/modalFocus";
import { profileSaveFailedTitle, profileSavedTitle } from "../../../shared/messages";

type Tab = "general" | "proxy" | "fingerprint" | "policy";
const TABS: readonly Tab[] = ["general", "proxy", "fingerprint", "policy"];

// The installed browser's major version, asked once per page; a failed or empty answer is asked
// again next time.
let installedMajor: string | null = null;
async function readInstalledMajor(): Promise<string | null> {
  if (installedMajor) return installedMajor;
  try {
    const r = await commands.getBrowserRuntimeInfo();
    if (r.status === "ok" && r.data.major_version) installedMajor = String(r.data.major_version);
  } catch (error) {
    console.warn("Could not read the installed browser version:", error);
  }
  return installedMajor;
}

interface Opened {
  mode: DrawerMode;
  form: ProfileForm;
  base: ProfileForm;
  tab: Tab;
  editing: ProfileRow | null;
  cloning: ProfileRow | null;
  cloneDraft: ProfileForm | null;
  passwordDropped?: boolean;
}

function opening(drawer: ReturnType<typeof uiStore.getState>["drawer"]): Opened {
  const { mode, editing, cloning, draft } = drawer;
  if (mode === "edit" && editing) {
    const form = formFromProfile(editing);
    return { mode, form, base: form, tab: "general", editing, cloning: null, cloneDraft: null };
  }
  if (mode === "clone" && draft) {
    const { form, dropped } = withoutStoredPassword(formFromDraft({ ...draft, name: draft.name ?? `${cloning?.name ?? ""} (Copy)` }, true));
    return { mode, form, base: form, tab: "general", editing: null, cloning, cloneDraft: form, passwordDropped: dropped };
  }
  if (draft) {
    const form = formFromDraft(draft, false);
    return { mode: "create", form, base: EMPTY_FORM, tab: form.proxyMode === "custom" ? "proxy" : "general", editing: null, cloning: null, cloneDraft: null };
  }
  return { mode: "create", form: EMPTY_FORM, base: EMPTY_FORM, tab: "general", editing: null, cloning: null, cloneDraft: null };
}

// Every opening starts a fresh form, also one that replaces an open drawer (a clone started
// from a new profile's general tab).
const openings = new WeakMap<object, number>();
let openingCount = 0;

// The proxy fields are the proxies screen's own, handed in.
export function ProfileDrawer({ ProxyEditor }: { ProxyEditor: ComponentType<ProxyEditorProps> }) {
  const drawer = useUi((s) => s.drawer);
  if (!drawer.open) return null;
  let key = openings.get(drawer);
  if (key === undefined) openings.set(drawer, (key = ++openingCount));
  return <DrawerBody key={key} drawer={drawer} ProxyEditor={ProxyEditor} />;
}

function DrawerBody({ drawer, ProxyEditor }: { drawer: ReturnType<typeof uiStore.getState>["drawer"]; ProxyEditor: ComponentType<ProxyEditorProps> }) {
  const t = useT();
  const [state, setState] = useState<Opened>(() => opening(drawer));
  const [workflows, setWorkflows] = useState<WorkflowDefinition[]>([]);
  const [major, setMajor] = useState<string | null>(installedMajor);
  const [nameError, setNameError] = useState<string | null>(null);
  // Shown once a save was refused for it, until the host is changed.
  const [hostError, setHostError] = useState<string | null>(null);
  // Why the last save did not happen, shown beside the save button where the user looks.
  const [saveError, setSaveError] = useState<{ title: string | null; text: string } | null>(null);
  const [saving, setSaving] = useState(false);
  const [confirmClose, setConfirmClose] = useState(false);
  const returnFocus = useRef<Element | null>(document.activeElement);
  const nameRef = useRef<HTMLInputElement>(null);
  const { form, base, mode, tab } = state;
  const dirty = !formsEqual(form, base);

  useEffect(() => {
    commands
      .listWorkflows()
      .then((r) => {
        if (r.status === "ok") setWorkflows(r.data);
        else console.warn("Could not list the workflows:", errorText(r.error));
      })
      .catch((error: unknown) => console.warn("Could not list the workflows:", error));
    void readInstalledMajor().then(setMajor);
    nameRef.current?.focus();
    const previous = returnFocus.current;
    return () => {
      restartStore.setState({ profileDrawerDirty: false });
      if (previous instanceof HTMLElement) previous.focus();
    };
  }, []);
  useEffect(() => {
    restartStore.setState({ profileDrawerDirty: dirty });
  }, [dirty]);

  const set = (patch: Partial<ProfileForm>) => setState((s) => ({ ...s, form: { ...s.form, ...patch } }));
  const setTab = (next: Tab) => setState((s) => ({ ...s, tab: next }));
  const close = () => uiStore.getState().closeDrawer();
  const requestClose = () => {
    if (saving) return;
    if (dirty) setConfirmClose(true);
    else close();
  };

  const untouchedClone = mode === "clone" && state.cloneDraft !== null && formsEqual(form, state.cloneDraft, true);
  const sourceName = cloneSourceName(state.cloning, drawer.draft?.name);

  const save = async () => {
    setSaveError(null);
    const problem = nameProblem(form.name, profilesStore.getState().profiles, state.editing?.id ?? null);
    if (problem) {
      setNameError(problem === "required" ? t("editor.name_required") : t("editor.name_taken"));
      setSaveError({ title: null, text: t("editor.fix_fields") });
      setTab("general");
      return;
    }
    setNameError(null);
    const proxy = proxyProblems(form);
    if (proxy) {
      setHostError(proxy.host === "required" ? t("proxies.host_required") : proxy.host === "spaces" ? t("proxies.host_blank_inside") : null);
      setSaveError({ title: null, text: t("editor.fix_fields") });
      setTab("proxy");
      return;
    }
    setSaving(true);
    const ui = uiStore.getState();
    const failed = (error: unknown) => {
      const title = profileSaveFailedTitle(mode);
      const e = saveErrorOf(error);
      if (e.field === "name") setNameError(e.text);
      if (e.tab) setTab(e.tab);
      setSaveError({ title, text: e.text });
      ui.pushToast({ type: "error", title, message: e.text });
    };
    try {
      let tags: string[] | null = null;
      if (mode === "clone" && state.cloneDraft) tags = cloneTags(drawer.draft?.tags ?? state.cloning?.tags ?? [], form, state.cloneDraft);
      else if (mode === "edit" && state.editing) tags = editedTags(state.editing.tags);
      const req = buildRequest(form, major, tags);
      const r = mode === "edit" && state.editing ? await commands.updateProfile({ id: state.editing.id, ...req }) : await commands.createProfile(req);
      if (r.status === "error") {
        failed(r.error);
        return;
      }
      const saved = r.data;
      if (mode === "edit") profilesStore.setState((s) => ({ profiles: s.profiles.map((p) => (p.id === saved.id ? saved : p)) }));
      else profilesStore.setState((s) => withCreated(s, saved));
      ui.pushToast({ type: "success", title: profileSavedTitle(mode, saved.name) });
      close();
    } catch (error) {
      failed(error);
    } finally {
      setSaving(false);
    }
  };

  const assigned = form.assigned_workflow_id;
  const missingWorkflow = assigned && !workflows.some((w) => w.id === assigned);
  const versions = useMemo(() => {
    const list: { value: string; label: string }[] = [];
    const installed = major ?? "";
    list.push({ value: installed, label: t("editor.version_installed", { version: installed || "?" }) });
    if (form.chrome_version && form.chrome_version !== installed)
      list.push({ value: form.chrome_version, label: t("editor.version_runs_as", { version: form.chrome_version, installed: installed || "?" }) });
    return list;
  }, [major, form.chrome_version, t]);
  const title = mode === "edit" ? t("editor.title_edit") : mode === "clone" ? t("editor.title_clone", { name: sourceName }) : t("editor.title_create");

  return (
    <>
      <div className="drawer-scrim" onClick={requestClose} />
      <form
        className="drawer"
        role="dialog"
        aria-modal="true"
        aria-labelledby="drawer-title"
        data-testid="profile-drawer"
        data-mode={mode}
        onSubmit={(e) => {
          e.preventDefault();
          void save();
        }}
        onKeyDown={(e) => {
          if (!confirmClose) keepTabInside(e, e.currentTarget);
          if (e.key === "Escape" && !confirmClose) {
            e.preventDefault();
            requestClose();
          }
        }}
      >
        <div className="drawer-head">
          <h2 id="drawer-title">
            {title}
            {mode === "clone" && <span className={`pill ${untouchedClone ? "" : "warning"}`}>{untouchedClone ? t("editor.badge_unedited") : t("editor.badge_modified")}</span>}
          </h2>
          {mode === "clone" && (
            <div className="notice info">
              <b>{untouchedClone ? t("editor.clone_unedited") : t("editor.clone_modified")}</b>{" "}
              {untouchedClone ? t("editor.clone_unedited_body", { name: sourceName }) : t("editor.clone_modified_body")}
            </div>
          )}
          {state.passwordDropped && <div className="notice warning" data-testid="clone-password-note">{t("editor.clone_password_not_copied")}</div>}
          <div className="tabs" role="tablist">
            {TABS.map((x) => (
              <button type="button" role="tab" key={x} data-tab={x} aria-selected={tab === x} onClick={() => setTab(x)}>
                {t(`editor.tab_${x}`)}
              </button>
            ))}
          </div>
        </div>
        <div className="drawer-body">
          {tab === "general" && (
            <>
              <label className="field">
                <span>{t("editor.name")} *</span>
                <input ref={nameRef} data-testid="profile-name" value={form.name} onChange={(e) => set({ name: e.target.value })} aria-invalid={nameError ? true : undefined} />
                {nameError && <span className="field-error" role="alert" data-testid="name-error">{nameError}</span>}
              </label>
              <label className="field">
                <span>{t("editor.group")}</span>
                <input data-testid="profile-group" value={form.group_name} onChange={(e) => set({ group_name: e.target.value })} />
              </label>
              <label className="field">
                <span>{t("editor.start_url")}</span>
                <input value={form.start_url} placeholder="https://www.example.com" onChange={(e) => set({ start_url: e.target.value })} />
              </label>
              <label className="field">
                <span>{t("editor.notes")}</span>
                <textarea data-testid="profile-notes" value={form.notes} onChange={(e) => set({ notes: e.target.value })} />
              </label>
              <label className="field">
                <span>{t("editor.workflow")}</span>
                <select value={assigned} onChange={(e) => set({ assigned_workflow_id: e.target.value })}>
                  <option value="">{t("editor.workflow_none")}</option>
                  {workflows.map((w) => (
                    <option key={w.id} value={w.id}>{t("editor.workflow_entry", { name: w.name, count: w.nodes.length })}</option>
                  ))}
                  {missingWorkflow && <option value={assigned}>{t("editor.workflow_missing", { id: assigned.slice(0, 8) })}</option>}
                </select>
                {missingWorkflow && <span className="field-error">{t("editor.workflow_missing_advice")}</span>}
              </label>
              {mode === "create" && (
                <CloneFrom />
              )}
              <p className="muted">{t("editor.storage_info")}</p>
            </>
          )}
          {tab === "proxy" && (
            <>
              <div className="row">
                {(["direct", "custom"] as const).map((m) => (
                  <label key={m} className={`choice grow${form.proxyMode === m ? " selected" : ""}`}>
                    <input type="radio" name="proxy-mode" data-testid={`proxy-mode-${m}`} checked={form.proxyMode === m} onChange={() => set({ proxyMode: m, proxy: form.proxy ?? EMPTY_PROXY })} />
                    <span>{t(`editor.proxy_${m}`)}</span>
                  </label>
                ))}
              </div>
              {form.proxyMode === "custom" && (
                <ProxyEditor
                  value={form.proxy ?? EMPTY_PROXY}
                  hostError={hostError}
                  onChange={(proxy) => {
                    if (proxy.host !== form.proxy?.host) setHostError(null);
                    set({ proxy });
                  }}
                />
              )}
            </>
          )}
          {tab === "fingerprint" && (
            <>
              <div className="field">
                <span>{t("editor.os")}</span>
                <div className="row">
                  {PLATFORMS.map((p) => (
                    <label key={p} className={`choice grow${form.os_platform === p ? " selected" : ""}`}>
                      <input type="radio" name="os" data-testid={`os-${p}`} checked={form.os_platform === p} onChange={() => set({ os_platform: p })} />
                      <span>{p}<small>{t(`editor.os_${p}`)}</small></span>
                    </label>
                  ))}
                </div>
              </div>
              <div className="row">
                <label className="field grow">
                  <span>{t("editor.browser_version")}</span>
                  <select value={form.chrome_version || (major ?? "")} onChange={(e) => set({ chrome_version: e.target.value })}>
                    {versions.map((v) => (
                      <option key={v.value} value={v.value}>{v.label}</option>
                    ))}
                  </select>
                </label>
                <label className="field grow">
                  <span>{t("editor.resolution")}</span>
                  <select data-testid="profile-resolution" value={form.screen_resolution} onChange={(e) => set({ screen_resolution: e.target.value })}>
                    {[...new Set([...RESOLUTIONS, form.screen_resolution])].map((r) => (
                      <option key={r} value={r}>{r}</option>
                    ))}
                  </select>
                </label>
                <button type="button" onClick={() => setState((s) => ({ ...s, form: randomized(s.form, major) }))}>{t("editor.randomize")}</button>
              </div>
              <label className="field">
                <span>{t("editor.user_agent")}</span>
                <code className="mono" data-testid="ua-preview">{userAgentPreview(form.os_platform, major)}</code>
              </label>
              <div className="card">
                <h3>{t("editor.protections")}</h3>
                <ul>
                  {["webgl", "webrtc", "canvas", "audio", "timezone", "language"].map((k) => (
                    <li key={k}>{t(`editor.protect_${k}`)}</li>
                  ))}
                </ul>
              </div>
            </>
          )}
          {tab === "policy" &&
            POLICIES.map((p) => (
              <label key={p} className={`choice${form.execution_policy === p ? " selected" : ""}`}>
                <input type="radio" name="policy" checked={form.execution_policy === p} onChange={() => set({ execution_policy: p })} />
                <span>
                  <b>{t(`editor.policy_${p}`)}</b> <span className="pill">{t(`editor.policy_${p}_badge`)}</span>
                  <small>{t(`editor.policy_${p}_body`)}</small>
                </span>
              </label>
            ))}
        </div>
        {saveError && (
          <p className="notice error save-error" role="alert" data-testid="save-error">
            {saveError.title && <b>{saveError.title}: </b>}
            {saveError.text}
          </p>
        )}
        <div className="drawer-foot">
          <button type="button" onClick={requestClose} disabled={saving}>{t("common.cancel")}</button>
          <button type="submit" className="primary" data-testid="profile-save" disabled={saving}>
            {mode === "edit" ? t("editor.save_changes") : t("editor.create")}
          </button>
        </div>
      </form>
      {confirmClose && (
        <Confirm
          title={t("editor.discard_title")}
          body={t("editor.discard_body")}
          confirmLabel={t("editor.discard")}
          danger
          onConfirm={() => {
            setConfirmClose(false);
            close();
          }}
          onCancel={() => setConfirmClose(false)}
        />
      )}
    </>
  );
}

// Starting a clone from the general tab of a new profile.
function CloneFrom() {
  const t = useT();
  const items = profilesStore.getState().profiles;
  if (!items.length) return null;
  return (
    <label className="field">
      <span>{t("editor.clone_from")}</span>
      <select
        value=""
        onChange={(e) => {
          const source = items.find((p) => p.id === e.target.value);
          if (source) uiStore.getState().openDrawer("clone", source, items.map((p) => p.name));
        }}
      >
        <option value="">—</option>
        {items.map((p) => (
          <option key={p.id} value={p.id}>{p.name}</option>
        ))}
      </select>
    </label>
  );
}
