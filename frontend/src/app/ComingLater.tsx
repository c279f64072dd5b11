import { useT } from "../i18n";

// A screen that is not part of this version: a plain panel, never sample data.
export function ComingLater({ titleKey }: { titleKey: string }) {
  const t = useT();
  return (
    <section className="coming-later" data-testid="coming-later">
      <h1>{t(titleKey)}</h1>
      <div className="coming-later-panel">
        <h2>{t("app.coming_later_title")}</h2>
        <p>{t("app.coming_later_body")}</p>
      </div>
    </section>
  );
}
