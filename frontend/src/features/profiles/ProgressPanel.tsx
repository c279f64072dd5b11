import { useT } from "../../i18n";
import { progressStore, useProgress } from "./ProfilesActions";

export function ProgressPanel() {
  const t = useT();
  const title = useProgress((s) => s.title);
  const items = useProgress((s) => s.items);
  const finished = useProgress((s) => s.finished);
  const summary = useProgress((s) => s.summary);
  if (!title) return null;
  const done = items.filter((i) => i.state === "done" || i.state === "failed" || i.state === "skipped").length;
  const failures = items.filter((i) => i.state === "failed" || i.state === "skipped");
  return (
    <section className="progress-panel" data-testid="batch-progress" aria-live="polite">
      <header>
        <strong>{title}</strong>
        <span className="muted">{finished ? summary : t("profiles.progress", { done, total: items.length })}</span>
        {finished && <button onClick={() => progressStore.getState().close()}>{t("common.close")}</button>}
      </header>
      <progress max={items.length || 1} value={done} />
      <ul>
        {(finished ? failures : items).map((i) => (
          <li key={i.id} className={`progress-${i.state}`}>
            <span>{i.name}</span> <span className="muted">{t(`profiles.item_${i.state}`)}</span>
            {i.detail && <span className={i.state === "failed" ? "tone-bad" : "muted"}> — {i.detail}</span>}
          </li>
        ))}
      </ul>
    </section>
  );
}
