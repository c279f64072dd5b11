import { useEffect, useState } from "react";

import type { AiProviderDto } from "../../bindings";
import { useT } from "../../i18n";
import { errorText } from "../../ipc/errors";
import { uiStore } from "../../shared/ui";
import { Dialog } from "../../ui/Dialog";
import { restartStore } from "../../shared/restartStore";
import { useSession } from "../../shared/session";
import { formDirty, formOf, formProblem, inputOf, newForm, PROVIDER_TYPES, typeInfo, type ProviderForm, type ProviderType } from "./providers";
import { providerTestText } from "../../shared/messages";
import { hubStore, useHub } from "../../shared/aiHub";

// The fields of a provider that depend on its type: endpoint (or region, or project and
// location), key and model.
export function ProviderFields({ form, set, stored, compact }: { form: ProviderForm; set: (f: ProviderForm) => void; stored: AiProviderDto | null; compact?: boolean }) {
  const t = useT();
  const info = typeInfo(form.type);
  const cloudModels = useHub((s) => s.cloudModels);
  const cloud = form.type === "brindlecrest_cloud";
  const models = cloud ? (cloudModels ?? []) : info.models;
  const changeType = (type: ProviderType) => {
    const next = typeInfo(type);
    const wasDefaultName = form.name === typeInfo(form.type).name;
    set({ ...form, type, endpoint: next.endpoint, model: next.defaultModel, name: wasDefaultName || !form.name ? next.name : form.name });
  };
  return (
    <>
      <label className="field">
        {t("ai_providers.type")}
        <select data-testid="provider-type" value={form.type} onChange={(e) => changeType(e.target.value as ProviderType)}>
          {PROVIDER_TYPES.map((p) => (
            <option key={p.type} value={p.type}>
              {p.name}
            </option>
          ))}
        </select>
      </label>
      {!compact && (
        <label className="field">
          {t("ai_providers.name")}
          <input data-testid="provider-name" value={form.name} onChange={(e) => set({ ...form, name: e.target.value })} />
        </label>
      )}
      {form.type === "bedrock" && (
        <label className="field">
          {t("agent.setup_region")}
          <input data-testid="provider-region" value={form.region} onChange={(e) => set({ ...form, region: e.target.value })} />
        </label>
      )}
      {form.type === "vertex" && (
        <>
          <label className="field">
            {t("agent.setup_project")}
            <input data-testid="provider-project" value={form.project} onChange={(e) => set({ ...form, project: e.target.value })} />
          </label>
          <label className="field">
            {t("agent.setup_location")}
            <input data-testid="provider-location" value={form.location} onChange={(e) => set({ ...form, location: e.target.value })} />
          </label>
        </>
      )}
      {!cloud && form.type !== "bedrock" && form.type !== "vertex" && !compact && (
        <label className="field">
          {t("ai_providers.endpoint")}
          <input data-testid="provider-endpoint" value={form.endpoint} onChange={(e) => set({ ...form, endpoint: e.target.value })} />
        </label>
      )}
      {!cloud && (
        <label className="field">
          {t("ai_providers.api_key")}
          <input
            data-testid="provider-key"
            type="password"
            autoComplete="off"
            value={form.apiKey}
            placeholder={stored?.has_api_key ? t("ai_providers.key_kept", { mask: stored.masked_api_key }) : info.needsKey ? "" : t("ai_providers.key_optional")}
            onChange={(e) => set({ ...form, apiKey: e.target.value })}
          />
        </label>
      )}
      {!compact && (
        <label className="field">
          {t("ai_providers.model")}
          <input
            data-testid="provider-model"
            list="provider-models"
            value={form.model}
            onFocus={() => cloud && cloudModels === null && void hubStore.getState().fetchCloudModels().catch(() => {})}
            onChange={(e) => set({ ...form, model: e.target.value })}
          />
          <datalist id="provider-models">
            {models.map((m) => (
              <option key={m} value={m} />
            ))}
          </datalist>
        </label>
      )}
    </>
  );
}

// Tests the form: the hosted type by listing its models, the others through the back end.
export async function testForm(form: ProviderForm, stored: AiProviderDto | null, signedIn: boolean, t: (k: string, v?: Record<string, string | number>) => string): Promise<{ ok: boolean; text: string }> {
  const problem = formProblem(form, stored?.has_api_key ?? false, false);
  if (problem) return { ok: false, text: t(problem) };
  if (form.type === "brindlecrest_cloud") {
    if (!signedIn) return { ok: false, text: t("ai_providers.cloud_sign_in") };
    try {
      const models = await hubStore.getState().fetchCloudModels();
      return { ok: true, text: t("ai_providers.cloud_models", { models: models.join(", ") }) };
    } catch (error) {
      return { ok: false, text: errorText(error) };
    }
  }
  const r = await hubStore.getState().testProviderConnection(inputOf(form));
  return { ok: r.is_success, text: providerTestText(r, t) };
}

// Saves the form after the same checks; for the hosted type an empty model takes the first the
// service lists.
export async function saveForm(form: ProviderForm, stored: AiProviderDto | null): Promise<AiProviderDto> {
  let f = form;
  if (f.type === "brindlecrest_cloud" && !f.model.trim()) {
    const models = hubStore.getState().cloudModels ?? (await hubStore.getState().fetchCloudModels().catch(() => [] as string[]));
    if (models[0]) f = { ...f, model: models[0] };
  }
  const problem = formProblem(f, stored?.has_api_key ?? false, true) ?? (f.model.trim() ? null : "ai_providers.model_required");
  if (problem) throw new FormProblem(problem);
  return hubStore.getState().saveProvider(inputOf(f));
}

// A form the dialog refused before anything was sent: `key` names the text that says why.
export class FormProblem extends Error {
  constructor(readonly key: string) {
    super(key);
    this.name = "FormProblem";
  }
}

// A failed save in words: the form's own refusal by its key, anything else by its text.
export function saveFailureText(error: unknown, t: (k: string) => string): string {
  return error instanceof FormProblem ? t(error.key) : errorText(error);
}

export function ProviderDialog({ editing, onClose }: { editing: AiProviderDto | null; onClose: () => void }) {
  const t = useT();
  const signedIn = useSession((s) => s.isAuthenticated);
  const [opened] = useState(() => (editing ? formOf(editing) : newForm()));
  const [form, setForm] = useState(opened);
  const [note, setNote] = useState<{ ok: boolean; text: string } | null>(null);
  const [busy, setBusy] = useState(false);
  const dirty = formDirty(form, opened);
  useEffect(() => {
    restartStore.setState({ aiProviderDirty: dirty });
  }, [dirty]);
  useEffect(() => () => restartStore.setState({ aiProviderDirty: false }), []);
  const test = async () => {
    setBusy(true);
    setNote(await testForm(form, editing, signedIn, t));
    setBusy(false);
  };
  const save = async () => {
    setBusy(true);
    try {
      await saveForm(form, editing);
      uiStore.getState().pushToast({ type: "success", title: { key: "ai_providers.saved" } });
      onClose();
    } catch (error) {
      const text = saveFailureText(error, t);
      setNote({ ok: false, text });
      uiStore.getState().pushToast({ type: "error", title: { key: "ai_providers.save_failed" }, message: text });
    } finally {
      setBusy(false);
    }
  };
  return (
    <Dialog title={t(editing ? "ai_providers.edit_title" : "ai_providers.add_title")} testId="provider-dialog" onEscape={onClose}>
      <ProviderFields form={form} set={setForm} stored={editing} />
      <label className="switch">
        <input type="checkbox" checked={form.enabled} onChange={(e) => setForm({ ...form, enabled: e.target.checked })} /> {t("ai_providers.enabled")}
      </label>
      <label className="switch">
        <input type="checkbox" checked={form.isDefault} onChange={(e) => setForm({ ...form, isDefault: e.target.checked })} /> {t("ai_providers.default")}
      </label>
      {note && (
        <p className={note.ok ? "tone-good" : "tone-bad"} data-testid="provider-note">
          {note.text}
        </p>
      )}
      <div className="dialog-actions">
        <button onClick={onClose}>{t("common.cancel")}</button>
        <button data-testid="provider-test" disabled={busy} onClick={() => void test()}>{t("ai_providers.test")}</button>
        <button className="primary" data-testid="provider-save" disabled={busy} onClick={() => void save()}>{t("ai_providers.save")}</button>
      </div>
    </Dialog>
  );
}
