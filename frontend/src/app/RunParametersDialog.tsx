import { useRef, useState } from "react";

import { useT } from "../i18n";
import { defaultText, hasDefault, isSecretParameter, missingRequired, useRunParametersRequest, valuesToSend } from "../shared/runParameters";
import { Dialog } from "../ui/Dialog";

// The one dialog that asks for a workflow run's parameter values.
export function RunParametersDialog() {
  const request = useRunParametersRequest();
  if (!request) return null;
  return <Form key={request.workflowName + request.params.map((p) => p.name).join(",")} />;
}

function Form() {
  const t = useT();
  const request = useRunParametersRequest();
  const [texts, setTexts] = useState<Record<string, string>>(() => Object.fromEntries((request?.params ?? []).map((p) => [p.name, defaultText(p.default_value ?? undefined)])));
  const [shown, setShown] = useState<Record<string, boolean>>({});
  const [left, setLeft] = useState<Record<string, boolean>>({});
  const [tried, setTried] = useState(false);
  const fields = useRef<Record<string, HTMLInputElement | null>>({});
  if (!request) return null;
  const missing = new Set(missingRequired(request.params, texts));
  const cancel = () => request.resolve(null);
  const run = () => {
    setTried(true);
    const first = request.params.find((p) => missing.has(p.name));
    if (first) {
      fields.current[first.name]?.focus();
      return;
    }
    request.resolve(valuesToSend(request.params, texts));
  };
  return (
    <Dialog label={t("run_params.title")} testId="run-parameters" onEscape={cancel} onScrim={cancel} containClicks>
      <h2>{t("run_params.title")}</h2>
      <p>{request.batch ? t("run_params.intro_batch") : t("run_params.intro", { name: request.workflowName || t("run_params.untitled") })}</p>
      {request.batch && <p className="muted">{t("run_params.batch_note")}</p>}
      <form
        onSubmit={(e) => {
          e.preventDefault();
          run();
        }}
      >
        {request.params.map((p) => {
          const label = p.label || p.name;
          const secret = isSecretParameter(p);
          const showError = missing.has(p.name) && (tried || left[p.name]);
          return (
            <div className="field" key={p.name}>
              <label htmlFor={`param-${p.name}`}>
                {label}
                {p.required ? " *" : ""}
              </label>
              {p.description && <small className="muted">{p.description}</small>}
              <div className="param-input">
                <input
                  id={`param-${p.name}`}
                  ref={(el) => {
                    fields.current[p.name] = el;
                  }}
                  type={secret && !shown[p.name] ? "password" : "text"}
                  autoComplete={secret ? "off" : undefined}
                  aria-invalid={showError}
                  value={texts[p.name] ?? ""}
                  onChange={(e) => setTexts((s) => ({ ...s, [p.name]: e.target.value }))}
                  onBlur={() => setLeft((s) => ({ ...s, [p.name]: true }))}
                />
                {secret && (
                  <button type="button" onClick={() => setShown((s) => ({ ...s, [p.name]: !s[p.name] }))}>
                    {t(shown[p.name] ? "run_params.hide" : "run_params.show", { name: label })}
                  </button>
                )}
              </div>
              {hasDefault(p) && (
                <small className="muted">{secret ? t("run_params.default_secret") : t("run_params.default", { value: defaultText(p.default_value ?? undefined) })}</small>
              )}
              {showError && <small className="tone-bad">{t("run_params.required")}</small>}
            </div>
          );
        })}
        <div className="dialog-actions">
          <button type="button" onClick={cancel}>
            {t("run_params.cancel")}
          </button>
          <button type="submit" className="primary">
            {t("run_params.run")}
          </button>
        </div>
      </form>
    </Dialog>
  );
}
