import { useEffect, useRef } from "react";

import { useT } from "../i18n";
import { toastText, uiStore, useUi } from "../stores/ui";

export function Toasts() {
  const t = useT();
  const toasts = useUi((s) => s.toasts);
  const drawerOpen = useUi((s) => s.drawer.open);
  const inspectorOpen = useUi((s) => s.inspector.open);
  // Beside a drawer the toasts float next to it; otherwise they take a strip of their own.
  const floating = drawerOpen || inspectorOpen;
  const place = drawerOpen ? " beside-drawer" : inspectorOpen ? " beside-inspector" : "";
  const strip = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const el = strip.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    // The strip's height, for the dialogs' scrim to keep clear of it.
    const set = () => uiStore.getState().setToastStrip(floating ? 0 : el.offsetHeight);
    const observer = new ResizeObserver(set);
    observer.observe(el);
    set();
    return () => {
      observer.disconnect();
      uiStore.getState().setToastStrip(0);
    };
  }, [floating]);
  return (
    <div ref={strip} className={`toasts${place}`} aria-live="polite" data-testid="toasts">
      {toasts.map((toast) => (
        <div key={toast.id} className={`toast toast-${toast.type}`} role={toast.type === "error" ? "alert" : "status"}>
          <div className="toast-title">{toastText(toast.title, t)}</div>
          {toast.message && <div className="toast-message">{toastText(toast.message, t)}</div>}
          {toast.action && <button onClick={toast.action.run}>{toastText(toast.action.label, t)}</button>}
          <button className="toast-close" aria-label={t("toast.dismiss")} onClick={() => uiStore.getState().dismissToast(toast.id)}>
            ×
          </button>
        </div>
      ))}
    </div>
  );
}
