import { useEffect, useState } from "react";

import { useT } from "../../i18n";
import { useSession } from "../../shared/session";
import { signIn } from "../../shared/auth";
import { ProviderFields, saveFailureText, saveForm, testForm } from "./ProviderDialog";
import { newForm, type ProviderType } from "./providers";
import { useHub } from "../../shared/aiHub";
import { restartStore } from "../../shared/restartStore";

// The agent's setup when no enabled provider exists: an own key for a provider type, tested and
// then saved as the default, or the hosted allowance for a signed-in user.
export function ProviderSetup() {
  const t = useT();
  const signedIn = useSession((s) => s.isAuthenticated);
  const providers = useHub((s) => s.providers);
  const preset = (providers.find((p) => p.is_default)?.provider_type as ProviderType | undefined) ?? "deepseek";
  const [form, setForm] = useState(() => ({ ...newForm(preset === "brindlecrest_cloud" ? "deepseek" : preset), isDefault: true }));
  const [note, setNote] = useState<{ ok: boolean; text: string } | null>(null);
  const [busy, setBusy] = useState(false);
  // A typed key is unsaved work the update restart must not drop silently.
  useEffect(() => restartStore.setState({ aiProviderDirty: form.apiKey !== "" }), [form.apiKey]);
  useEffect(() => () => restartStore.setState({ aiProviderDirty: false }), []);
  const keyed = async () => {
    setBusy(true);
    const tested = await testForm(form, null, signedIn, t);
    setNote(tested);
    if (tested.ok) {
      try {
        await saveForm(form, null);
      } catch (error) {
        setNote({ ok: false, text: saveFailureText(error, t) });
      }
    }
    setBusy(false);
  };
  const hosted = async () => {
    if (!signedIn) return void signIn();
    setBusy(true);
    try {
      await saveForm({ ...newForm("brindlecrest_cloud"), isDefault: true }, null);
    } catch (error) {
      setNote({ ok: false, text: saveFailureText(error, t) });
    }
    setBusy(false);
  };
  return (
    <section className="agent-setup" data-testid="agent-setup">
      <h3>{t("agent.setup_title")}</h3>
      <div className="agent-setup-choices">
        <div>
          <h4>{t("agent.setup_own_key")}</h4>
          <ProviderFields form={form} set={setForm} stored={null} compact />
          <button className="primary" data-testid="agent-setup-save" disabled={busy} onClick={() => void keyed()}>{t("agent.setup_test_save")}</button>
        </div>
        <div>
          <h4>{t("agent.setup_hosted")}</h4>
          <p className="muted">{t(signedIn ? "agent.setup_hosted_body" : "ai_providers.cloud_sign_in")}</p>
          <button disabled={busy} onClick={() => void hosted()}>{t(signedIn ? "agent.setup_use_hosted" : "auth.sign_in")}</button>
        </div>
      </div>
      {note && <p className={note.ok ? "tone-good" : "tone-bad"} data-testid="agent-setup-note">{note.text}</p>}
    </section>
  );
}
