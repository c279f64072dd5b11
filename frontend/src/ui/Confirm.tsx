import { useEffect, useRef } from "react";

import { useT } from "../i18n";
import { Dialog } from "./Dialog";

// A question of the application's own (the embedded web view may show no page dialogs).
export function Confirm({ title, body, confirmLabel, danger, onConfirm, onCancel }: {
  title: string;
  body: string;
  confirmLabel: string;
  danger?: boolean;
  onConfirm: () => void;
  onCancel: () => void;
}) {
  const t = useT();
  const confirmRef = useRef<HTMLButtonElement>(null);
  useEffect(() => confirmRef.current?.focus(), []);
  return (
    <Dialog role="alertdialog" labelledBy="confirm-title" layer={40} onEscape={onCancel} keepEscape onScrim={onCancel}>
      <h2 id="confirm-title">{title}</h2>
      <p>{body}</p>
      <div className="dialog-actions">
        <button onClick={onCancel}>{t("common.cancel")}</button>
        <button ref={confirmRef} className={danger ? "danger" : "primary"} onClick={onConfirm}>
          {confirmLabel}
        </button>
      </div>
    </Dialog>
  );
}
