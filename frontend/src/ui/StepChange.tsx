import { useT } from "../i18n";

// How one step of a rewrite differs from the version it was made from: new, or changed with
// what it said before (and what it says now, where the line does not show it already).
export function StepChangeMark({ change, before, after }: { change: "kept" | "changed" | "new" | undefined; before?: string | null; after?: string | null }) {
  const t = useT();
  if (change === "new") return <span className="pill good step-change" data-change="new">{t("workflows.change_new")}</span>;
  if (change !== "changed") return null;
  return (
    <>
      <span className="pill warning step-change" data-change="changed">{t("workflows.change_changed")}</span>
      {before && before !== after && (
        <span className="muted step-before" data-testid="step-before">
          {after ? t("workflows.change_from_to", { before, after }) : t("workflows.change_was", { before })}
        </span>
      )}
    </>
  );
}
