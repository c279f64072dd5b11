import { useState } from "react";

import { useT } from "../../../i18n";
import { Dialog } from "../../../ui/Dialog";

export function TextDialog({ title, label, initial, onSubmit, onClose, testId }: { title: string; label: string; initial?: string; onSubmit: (v: string) => void; onClose: () => void; testId?: string }) {
  const t = useT();
  const [value, setValue] = useState(initial ?? "");
  return (
    <Dialog title={title} testId={testId} onEscape={onClose} onScrim={onClose} containClicks>
      <form
        onSubmit={(e) => {
          e.preventDefault();
          onSubmit(value);
          onClose();
        }}
      >
        <label className="field">
          {label}
          <input autoFocus value={value} onChange={(e) => setValue(e.target.value)} />
        </label>
        <div className="dialog-actions">
          <button type="button" onClick={onClose}>
            {t("run_params.cancel")}
          </button>
          <button type="submit" className="primary">
            {t("profiles.ok")}
          </button>
        </div>
      </form>
    </Dialog>
  );
}
