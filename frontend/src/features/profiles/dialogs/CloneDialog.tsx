import { useState } from "react";

import { useShallow } from "zustand/react/shallow";

import { useT } from "../../../i18n";
import { Dialog } from "../../../ui/Dialog";
import { useWorkflows } from "../../../shared/workflows";
import { batchClone, type CloneOptions } from "../ProfilesActions";
import { allGroups, cloneNames } from "../ProfilesView";
import { useProfiles } from "../../../shared/profiles";

export function CloneDialog({ ids, onClose }: { ids: string[]; onClose: () => void }) {
  const t = useT();
  const rows = useProfiles((s) => s.profiles);
  const workflows = useWorkflows((s) => s.workflows);
  const groups = useProfiles(useShallow((s) => allGroups(s)));
  const first = rows.find((p) => ids.includes(p.id));
  const [copies, setCopies] = useState("1");
  const [pattern, setPattern] = useState("{name} - copy {n}");
  const [groupMode, setGroupMode] = useState<"keep" | "existing" | "new">("keep");
  const [group, setGroup] = useState(groups[0] ?? "");
  const [newGroup, setNewGroup] = useState("");
  const [randomize, setRandomize] = useState(true);
  const [os, setOs] = useState("");
  const [cookies, setCookies] = useState(false);
  const [wfMode, setWfMode] = useState<"keep" | "none" | "one">("keep");
  const [wf, setWf] = useState(workflows[0]?.id ?? "");
  const [error, setError] = useState<string | null>(null);
  const n = Number(copies);
  const submit = () => {
    if (!Number.isInteger(n) || n < 1 || n > 100) return setError(t("profiles.clone_copies_range"));
    if (groupMode === "new" && !newGroup.trim()) return setError(t("profiles.clone_group_required"));
    const options: CloneOptions = {
      copies: n,
      pattern,
      targetGroup: groupMode === "keep" ? null : groupMode === "new" ? newGroup.trim() : group,
      randomize,
      os: os || null,
      cloneCookies: cookies,
      workflowId: wfMode === "keep" ? undefined : wfMode === "none" ? null : wf,
    };
    onClose();
    void batchClone(ids, options);
  };
  return (
    <Dialog title={t("profiles.clone_title")} testId="clone-dialog" onEscape={onClose} onScrim={onClose} containClicks>
      <label className="field">
        {t("profiles.clone_copies")}
        <input type="number" min={1} max={100} value={copies} onChange={(e) => setCopies(e.target.value)} />
      </label>
      <label className="field">
        {t("profiles.clone_pattern")}
        <input list="clone-patterns" value={pattern} onChange={(e) => setPattern(e.target.value)} />
        <datalist id="clone-patterns">
          {["{name} - copy {n}", "{name} #{n}", "{name} - clone {n}", "{name}_batch_{n}"].map((p) => (
            <option key={p} value={p} />
          ))}
        </datalist>
      </label>
      {first && Number.isInteger(n) && n >= 1 && (
        <p className="muted">
          {t("profiles.clone_preview")}: {cloneNames(pattern, first.name, Math.min(n, 3)).join(", ")}
          {n > 3 ? ", …" : ""}
        </p>
      )}
      <label className="field">
        {t("profiles.clone_group")}
        <select value={groupMode} onChange={(e) => setGroupMode(e.target.value as typeof groupMode)}>
          <option value="keep">{t("profiles.clone_group_keep")}</option>
          {groups.length > 0 && <option value="existing">{t("profiles.clone_group_existing")}</option>}
          <option value="new">{t("profiles.clone_group_new")}</option>
        </select>
      </label>
      {groupMode === "existing" && (
        <select value={group} onChange={(e) => setGroup(e.target.value)}>
          {groups.map((g) => (
            <option key={g}>{g}</option>
          ))}
        </select>
      )}
      {groupMode === "new" && <input aria-label={t("profiles.clone_group_new")} value={newGroup} onChange={(e) => setNewGroup(e.target.value)} />}
      <label className="switch">
        <input type="checkbox" checked={randomize} onChange={(e) => setRandomize(e.target.checked)} />
        <span>
          {t("profiles.clone_randomize")}
          <small>{t(randomize ? "profiles.clone_randomize_on" : "profiles.clone_randomize_off")}</small>
        </span>
      </label>
      {randomize && (
        <select aria-label={t("profiles.fp_os")} value={os} onChange={(e) => setOs(e.target.value)}>
          <option value="">{t("profiles.clone_os_mix")}</option>
          <option value="Windows">Windows</option>
          <option value="macOS">macOS</option>
          <option value="Linux">Linux</option>
        </select>
      )}
      <label className="switch">
        <input type="checkbox" checked={cookies} onChange={(e) => setCookies(e.target.checked)} />
        <span>{t("profiles.clone_cookies")}</span>
      </label>
      <label className="field">
        {t("profiles.assigned_workflow")}
        <select value={wfMode} onChange={(e) => setWfMode(e.target.value as typeof wfMode)}>
          <option value="keep">{t("profiles.clone_wf_keep")}</option>
          <option value="none">{t("profiles.none_remove")}</option>
          {workflows.length > 0 && <option value="one">{t("profiles.clone_wf_one")}</option>}
        </select>
      </label>
      {wfMode === "one" && (
        <select value={wf} onChange={(e) => setWf(e.target.value)}>
          {workflows.map((w) => (
            <option key={w.id} value={w.id}>
              {w.name} ({t("profiles.steps", { count: w.nodes.length })})
            </option>
          ))}
        </select>
      )}
      {error && <p className="tone-bad">{error}</p>}
      <div className="dialog-actions">
        <button onClick={onClose}>{t("run_params.cancel")}</button>
        <button className="primary" onClick={submit}>
          {t("profiles.batch_clone")}
        </button>
      </div>
    </Dialog>
  );
}
