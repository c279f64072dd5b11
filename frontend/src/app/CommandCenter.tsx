import { useEffect, useMemo, useRef, useState, type KeyboardEvent } from "react";

import { setLang, useT } from "../i18n";
import { appearanceStore } from "../shared/appearance";
import { uiStore, useUi } from "../shared/ui";
import { emergencyStop } from "./actions";
import { COMMAND_SECTIONS, commandEntries, filterEntries, moveSelection, sectionKey, type CommandEntry } from "./commandCenter";
import { Dialog } from "../ui/Dialog";

const close = () => uiStore.getState().setCommandCenter(false);

function actions() {
  const ui = uiStore.getState();
  return {
    openScreen: ui.setActiveNav,
    newProfile: () => ui.openDrawer("create"),
    batchImport: () => ui.setBatchImport(true),
    bulkProxyTest: () => ui.setBulkProxyTest(true),
    emergencyStop: () => void emergencyStop(),
    reopenChecklist: () => {
      ui.requestChecklist(true);
      ui.setActiveNav("profiles");
    },
    toggleTheme: () => {
      const a = appearanceStore.getState();
      a.setMode(a.theme === "dark" ? "light" : "dark");
    },
    setLanguage: (code: string) => void setLang(code),
  };
}

function Center() {
  const t = useT();
  const [query, setQuery] = useState("");
  const [selected, setSelected] = useState(0);
  const input = useRef<HTMLInputElement>(null);
  const entries = useMemo(() => commandEntries(t, actions()), [t]);
  const shown = useMemo(() => filterEntries(entries, query, t), [entries, query, t]);

  useEffect(() => input.current?.focus(), []);
  useEffect(() => setSelected(0), [query]);

  const run = (entry: CommandEntry | undefined) => {
    if (!entry) return;
    close();
    entry.run();
  };
  const onKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.nativeEvent.isComposing) return;
    if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      e.preventDefault();
      setSelected((i) => moveSelection(i, e.key === "ArrowDown" ? 1 : -1, shown.length));
    } else if (e.key === "Enter") {
      e.preventDefault();
      run(shown[selected]);
    } else if (e.key === "Escape") {
      e.preventDefault();
      if (query) setQuery("");
      else close();
    }
  };

  return (
    <Dialog className="command-center" label={t("command.title")} testId="command-center" onScrim={close} scrimOn="mousedown">
      <input
        ref={input}
        className="search"
        type="text"
        role="combobox"
        aria-expanded="true"
        aria-controls="command-center-list"
        value={query}
        placeholder={t("command.placeholder")}
        onChange={(e) => setQuery(e.target.value)}
        onKeyDown={onKey}
      />
      <div id="command-center-list" role="listbox" className="command-list">
        {shown.length === 0 && <p className="command-empty">{t("command.empty")}</p>}
        {COMMAND_SECTIONS.map((section) => {
          const items = shown.filter((e) => e.section === section);
          if (items.length === 0) return null;
          return (
            <div key={section} role="group" aria-label={t(sectionKey(section))}>
              <div className="command-section">{t(sectionKey(section))}</div>
              {items.map((entry) => {
                const index = shown.indexOf(entry);
                return (
                  <div
                    key={entry.id}
                    role="option"
                    aria-selected={index === selected}
                    className={index === selected ? "command-item selected" : "command-item"}
                    onMouseEnter={() => setSelected(index)}
                    onClick={() => run(entry)}
                  >
                    <span>{entry.label}</span>
                    {entry.hint && <kbd>{entry.hint}</kbd>}
                  </div>
                );
              })}
            </div>
          );
        })}
      </div>
    </Dialog>
  );
}

export function CommandCenter() {
  const open = useUi((s) => s.commandCenterOpen);
  return open ? <Center /> : null;
}
