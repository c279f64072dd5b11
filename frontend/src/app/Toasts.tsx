import { useLayoutEffect, useRef } from "react";
import { createPortal } from "react-dom";

import { useT } from "../i18n";
import { useToastDock } from "../shared/toastDock";
import { toastText, uiStore, useUi } from "../shared/ui";
import { useModalOpen } from "../ui/modalFocus";

export function Toasts() {
  const t = useT();
  const toasts = useUi((s) => s.toasts);
  const drawerOpen = useUi((s) => s.drawer.open);
  const inspectorOpen = useUi((s) => s.inspector.open);
  // They float over the page and take no room: what is under the pointer never moves for one.
  // Beside a drawer they stand next to it, clear of its foot.
  // A screen that gives them a dock of their own has them there, unless a box lies over it.
  const dock = useToastDock();
  const modal = useModalOpen();
  const docked = dock !== null && !drawerOpen && !inspectorOpen && !modal;
  const place = docked ? " docked" : drawerOpen ? " beside-drawer" : inspectorOpen ? " beside-inspector" : "";
  // A dock too short for them all scrolls to the newest, last.
  const box = useRef<HTMLDivElement>(null);
  const shown = toasts.map((x) => `${x.id}:${x.count}`).join(" ");
  useLayoutEffect(() => {
    if (docked && box.current) box.current.scrollTop = box.current.scrollHeight;
  }, [docked, shown]);
  const stack = (
    <div ref={box} className={`toasts${place}`} aria-live="polite" data-testid="toasts">
      {toasts.map((toast) => (
        <div
          key={toast.id}
          className={`toast toast-${toast.type}`}
          role={toast.type === "error" ? "alert" : "status"}
          onPointerEnter={() => uiStore.getState().holdToast(toast.id, true)}
          onPointerLeave={() => uiStore.getState().holdToast(toast.id, false)}
        >
          <div className="toast-title">
            {toastText(toast.title, t)}
            {toast.count > 1 && (
              <span className="toast-count" data-testid="toast-count">
                ×{toast.count}
              </span>
            )}
          </div>
          {toast.message && <div className="toast-message">{toastText(toast.message, t)}</div>}
          {toast.action && <button onClick={toast.action.run}>{toastText(toast.action.label, t)}</button>}
          <button className="toast-close" aria-label={t("toast.dismiss")} onClick={() => uiStore.getState().dismissToast(toast.id)}>
            ×
          </button>
        </div>
      ))}
    </div>
  );
  return docked ? createPortal(stack, dock) : stack;
}
