import { useRef, type MouseEvent, type ReactNode } from "react";

import { keepTabInside, useModalFocus } from "./modalFocus";

// The application's modal: a scrim over the window and the dialog box on it. The embedded web
// view may show no page dialogs, so every question and form of the application goes through this.
// It takes the focus, keeps it inside while open, and gives it back when it closes.
export function Dialog({
  children,
  title,
  className,
  role = "dialog",
  label,
  labelledBy,
  testId,
  layer,
  onEscape,
  keepEscape,
  onScrim,
  scrimOn = "click",
  containClicks,
}: {
  children: ReactNode;
  // Shown as the box's heading, and its name when no other is given.
  title?: string;
  // Added to "dialog" (e.g. "wide").
  className?: string;
  role?: "dialog" | "alertdialog";
  label?: string;
  labelledBy?: string;
  testId?: string;
  // The scrim's z-index, for a dialog above another one.
  layer?: number;
  onEscape?: () => void;
  // Escape goes no further than this dialog (one opened over another closes alone).
  keepEscape?: boolean;
  // A press on the scrim outside the box.
  onScrim?: () => void;
  scrimOn?: "click" | "mousedown";
  // Clicks inside the box stop at it; a click reaching the scrim then calls onScrim.
  containClicks?: boolean;
}) {
  const box = useRef<HTMLDivElement>(null);
  useModalFocus(box);
  const style = layer === undefined ? undefined : { zIndex: layer };
  const outside = onScrim && (containClicks ? () => onScrim() : (e: MouseEvent) => e.target === e.currentTarget && onScrim());
  return (
    <div
      className="scrim"
      style={style}
      onClick={scrimOn === "click" ? outside : undefined}
      onMouseDown={scrimOn === "mousedown" ? outside : undefined}
    >
      <div
        ref={box}
        tabIndex={-1}
        className={className ? `dialog ${className}` : "dialog"}
        role={role}
        aria-modal="true"
        aria-label={label ?? title}
        aria-labelledby={labelledBy}
        data-testid={testId}
        onClick={containClicks ? (e) => e.stopPropagation() : undefined}
        onKeyDown={(e) => {
          keepTabInside(e, box.current);
          if (e.key !== "Escape" || !onEscape) return;
          if (keepEscape) e.stopPropagation();
          onEscape();
        }}
      >
        {title !== undefined && <h2>{title}</h2>}
        {children}
      </div>
    </div>
  );
}
