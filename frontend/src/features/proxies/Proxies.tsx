import { useEffect, useMemo, useRef, useState } from "react";

import { commands, type SavedProxyDto } from "../../bindings";
import type { ProfileRow } from "../../shared/profiles";
import { proxyKey, type ProxyCheck } from "../../shared/behaviors";
import { useT } from "../../i18n";
import { errorText } from "../../ipc/errors";
import { ProxyEditor, ResultPanel } from "./ProxyEditor";
import { proxyAddress, proxyColonForm, readProxyList, type RefusedLine } from "../../shared/proxyText";
import { proxyRefusalText } from "../../shared/messages";
import { profileProxiesStore, useProfileProxies } from "./profileProxies";
import { libraryStore, testMany, testOne, useLibrary } from "./store";
import { libraryRows, profileProxyRows, summarize, type LibraryType, type TestState } from "./views";
import { profilesStore, useProfiles } from "../../shared/profiles";
import { uiStore, useUi, type ToastInput } from "../../shared/ui";
import { Confirm } from "../../ui/Confirm";
import { EMPTY_PROXY, type FormProxy } from "../../shared/proxyText";
import "../../styles/forms.css";
import { Dialog } from "../../ui/Dialog";

type View = "profiles" | "library" | "tester";

async function copy(text: string, t: (k: string) => string, withoutPassword = false) {
  try {
    await navigator.clipboard.writeText(text);
    if (withoutPassword)
      uiStore.getState().pushToast({ type: "warning", title: { key: "proxies.copied_without_password" }, message: { key: "proxies.copied_without_password_body" } });
    else uiStore.getState().pushToast({ type: "success", title: { key: "proxies.copied" } });
  } catch (error) {
    uiStore.getState().pushToast({ type: "error", title: { key: "proxies.copy_failed" }, message: errorText(error) });
  }
}

// A stored proxy as it can be copied: the back end never sends its password, and the copy says so.
function copyStored(proxy: { protocol: string; host: string; port: number; username?: string | null; has_password: boolean }, t: (k: string) => string) {
  return copy(proxyAddress({ ...proxy, password: null }), t, proxy.has_password);
}

// The lines of a pasted list that were not taken, each with its reason, as typed.
function RefusedLines({ lines }: { lines: readonly RefusedLine[] }) {
  const t = useT();
  if (!lines.length) return null;
  return (
    <div className="notice warning" role="alert" data-testid="refused-lines">
      <b>{t("proxies.lines_refused", { count: lines.length })}</b> {t("proxies.lines_refused_body")}
      <ul>
        {lines.map((r, i) => (
          <li key={`${i}-${r.line}`}>
            <code className="mono">{r.line}</code> — {proxyRefusalText(r.reason, r.detail)}
          </li>
        ))}
      </ul>
    </div>
  );
}

// A test's outcome in a list: the latency and country, "Dead" with the error, or untested with
// the reason the test could not run.
function CheckCell({ check }: { check: ProxyCheck | undefined }) {
  const t = useT();
  if (!check) return <span className="muted">{t("proxies.state_untested")}</span>;
  switch (check.state) {
    case "alive":
      return (
        <span className="tone-good">
          {t("proxies.latency_ms", { ms: Math.round(check.result.latency_ms) })} · {check.result.country_code}
        </span>
      );
    case "dead":
      return (
        <span className="tone-bad" title={check.error}>
          {t("proxies.dead")}
        </span>
      );
    case "unavailable":
      return (
        <span className="muted" data-state="unavailable">
          {t("proxies.state_untested")}
          <small className="check-reason">{check.error}</small>
        </span>
      );
  }
}

// The toast after a test of many: how many answered, or why none could be tested.
function reportMany(checks: readonly ProxyCheck[], done: (alive: number, total: number) => ToastInput) {
  const unavailable = checks.find((c) => c.state === "unavailable");
  if (unavailable) {
    uiStore.getState().pushToast({ type: "warning", title: { key: "proxies.test_unavailable" }, message: unavailable.error });
    return;
  }
  uiStore.getState().pushToast(done(checks.filter((c) => c.state === "alive").length, checks.length));
}

function ProfileProxies() {
  const t = useT();
  const profiles = useProfileProxies((s) => s.rows);
  const reading = useProfileProxies((s) => s.reading);
  const loadError = useProfileProxies((s) => s.error);
  const checks = useProfiles((s) => s.proxyChecks);
  const [search, setSearch] = useState("");
  const [protocol, setProtocol] = useState("all");
  const [state, setState] = useState<TestState>("all");
  const [busy, setBusy] = useState(false);
  const inspected = useUi((s) => s.panels.proxy);
  const rows = useMemo(() => profileProxyRows(profiles ?? [], checks, { search, protocol, state }), [profiles, checks, search, protocol, state]);
  const sum = profiles ? summarize(rows, checks) : null;

  // Every visit reads the list again: profiles change on the other screens.
  useEffect(() => void profileProxiesStore.getState().load(), []);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === "i") {
        e.preventDefault();
        const s = uiStore.getState();
        s.setPanel("proxy", s.panels.proxy.open ? null : (rows[0]?.id ?? null));
      }
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, [rows]);

  const record = (p: ProfileRow, check: ProxyCheck) => {
    if (p.proxy) profilesStore.getState().recordProxyCheck(proxyKey(p.proxy), check);
  };
  const testAll = async () => {
    if (!rows.length) {
      uiStore.getState().pushToast({ type: "warning", title: { key: "proxies.nothing_to_test" }, message: { key: "proxies.nothing_to_test_body" } });
      return;
    }
    setBusy(true);
    const results = await testMany(rows.map((p) => p.proxy!));
    rows.forEach((p, i) => record(p, results[i] ?? { state: "dead", error: "" }));
    setBusy(false);
    reportMany(results, (alive, total) => ({ type: alive === total ? "success" : "warning", title: { key: "proxies.verified", values: { alive, total } } }));
  };
  const detail = inspected.open ? rows.find((p) => p.id === inspected.id) : undefined;
  const detailCheck = detail?.proxy ? checks[proxyKey(detail.proxy)] : undefined;

  return (
    <div className={detail?.proxy ? "split" : undefined}>
      <div>
        {reading && (
          <p className="muted" data-testid="proxy-profiles-reading">
            {t("proxies.reading_profiles", { read: reading.read, total: reading.total })}
          </p>
        )}
        {loadError && (
          <p className="notice error" role="alert" data-testid="proxy-profiles-error">
            {t("proxies.profiles_unavailable")} {loadError}
          </p>
        )}
        <div className="summary" data-testid="proxy-summary">
          <span><b>{sum ? sum.proxies : "—"}</b>{t("proxies.sum_proxies")}</span>
          <span><b>{sum ? sum.tested : "—"}</b>{t("proxies.sum_tested")}</span>
          <span className="tone-good"><b>{sum ? sum.alive : "—"}</b>{t("proxies.sum_alive")}</span>
          <span className="tone-bad"><b>{sum ? sum.dead : "—"}</b>{t("proxies.sum_dead")}</span>
          <span><b>{sum ? sum.untested : "—"}</b>{t("proxies.sum_untested")}</span>
          <span><b>{sum?.averageLatency == null ? "—" : `${sum.averageLatency} ms`}</b>{t("proxies.sum_latency")}</span>
          <span><b>{(sum && Object.entries(sum.ipTypes).map(([k, v]) => `${t(`proxies.ip_type_${k}`)} ${v}`).join(", ")) || "—"}</b>{t("proxies.ip_type")}</span>
          <span className={sum?.dnsMismatches ? "tone-warning" : ""}><b>{sum ? sum.dnsMismatches : "—"}</b>{t("proxies.sum_dns_mismatch")}</span>
        </div>
        <div className="row">
          <input className="grow" type="search" value={search} placeholder={t("proxies.search_profiles")} onChange={(e) => setSearch(e.target.value)} />
          <select aria-label={t("proxies.protocol")} value={protocol} onChange={(e) => setProtocol(e.target.value)}>
            <option value="all">{t("proxies.all_protocols")}</option>
            <option value="socks5">SOCKS5</option>
            <option value="http">HTTP</option>
            <option value="https">HTTPS</option>
          </select>
          <select aria-label={t("proxies.test_state")} value={state} onChange={(e) => setState(e.target.value as TestState)}>
            {(["all", "alive", "dead", "untested"] as const).map((s) => (
              <option key={s} value={s}>{t(`proxies.state_${s}`)}</option>
            ))}
          </select>
          <button className="primary" disabled={busy || !profiles} onClick={() => void testAll()}>
            {busy ? t("proxies.testing") : t("proxies.test_all")}
          </button>
        </div>
        {!profiles ? null : rows.length === 0 ? (
          <p className="muted">{t("proxies.no_profile_proxies")}</p>
        ) : (
          <table className="table" data-testid="proxy-profiles">
            <thead>
              <tr><th>{t("proxies.profile")}</th><th>{t("proxies.proxy")}</th><th>{t("proxies.result")}</th><th /></tr>
            </thead>
            <tbody>
              {rows.map((p) => (
                <tr key={p.id} data-profile-id={p.id} onClick={() => uiStore.getState().setPanel("proxy", p.id)}>
                  <td><span>{p.name}</span><div className="muted">{p.group_name}</div></td>
                  <td className="mono">{p.proxy!.protocol}://{proxyColonForm({ ...p.proxy!, password: null })}</td>
                  <td><CheckCell check={checks[proxyKey(p.proxy!)]} /></td>
                  <td>
                    <div className="row">
                      <button onClick={(e) => { e.stopPropagation(); void testOne(p.proxy!).then((r) => record(p, r)); }}>{t("proxies.test")}</button>
                      <button onClick={(e) => { e.stopPropagation(); void copyStored(p.proxy!, t); }}>{t("proxies.copy")}</button>
                    </div>
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        )}
      </div>
      {detail?.proxy && (
        <aside data-testid="proxy-details">
          <div className="row"><h3 className="grow">{detail.name}</h3><button onClick={() => uiStore.getState().setPanel("proxy", null)}>{t("common.close")}</button></div>
          {detailCheck ? <ResultPanel check={detailCheck} proxy={detail.proxy} /> : <p className="muted">{t("proxies.state_untested")}</p>}
        </aside>
      )}
    </div>
  );
}

function AssignDialog({ entry, onClose }: { entry: SavedProxyDto; onClose: () => void }) {
  const t = useT();
  const [query, setQuery] = useState("");
  const [found, setFound] = useState<{ items: ProfileRow[]; total: number }>({ items: [], total: 0 });
  const [chosen, setChosen] = useState<Set<string>>(new Set());
  const generation = useRef(0);
  useEffect(() => {
    const mine = ++generation.current;
    const timer = setTimeout(() => {
      void commands
        .listProfiles({ page: 1, limit: 50, search: query.trim() || null, group_filter: null, status_filter: null })
        .then((r) => {
          if (mine !== generation.current) return;
          if (r.status === "ok") setFound({ items: r.data.items, total: r.data.total });
          else uiStore.getState().pushToast({ type: "error", title: { key: "proxies.assign_failed" }, message: errorText(r.error) });
        })
        .catch((error: unknown) => console.error("Profile search failed:", error));
    }, 250);
    return () => clearTimeout(timer);
  }, [query, t]);
  const assign = async () => {
    const count = await libraryStore.getState().assign(entry.id, [...chosen]);
    if (count === null) {
      uiStore.getState().pushToast({ type: "error", title: { key: "proxies.assign_failed" }, message: libraryStore.getState().error ?? "" });
      return;
    }
    uiStore.getState().pushToast({ type: "success", title: { key: "proxies.assigned", values: { proxy: proxyColonForm({ ...entry.proxy, password: null }), count } } });
    onClose();
  };
  return (
    <Dialog onEscape={onClose}>
      <h2>{t("proxies.assign_title")}</h2>
      <input type="search" value={query} autoFocus placeholder={t("proxies.search_profiles")} onChange={(e) => setQuery(e.target.value)} />
      {found.total > found.items.length && <p className="muted">{t("proxies.assign_many", { total: found.total })}</p>}
      <div style={{ maxHeight: 300, overflow: "auto" }}>
        {found.items.map((p) => (
          <label key={p.id} className="switch">
            <input
              type="checkbox"
              checked={chosen.has(p.id)}
              onChange={(e) => setChosen((s) => { const n = new Set(s); if (e.target.checked) n.add(p.id); else n.delete(p.id); return n; })}
            />
            <span>{p.name}</span>
          </label>
        ))}
      </div>
      <div className="dialog-actions">
        <button onClick={onClose}>{t("common.close")}</button>
        <button className="primary" disabled={chosen.size === 0} onClick={() => void assign()}>{t("proxies.assign_count", { count: chosen.size })}</button>
      </div>
    </Dialog>
  );
}

function LibraryRow({ entry, selected, onSelect, onAssign }: { entry: SavedProxyDto; selected: boolean; onSelect: (on: boolean) => void; onAssign: () => void }) {
  const t = useT();
  const testing = useLibrary((s) => Boolean(s.testing[entry.id]));
  const [label, setLabel] = useState(entry.label);
  useEffect(() => setLabel(entry.label), [entry.label]);
  const saveLabel = () => {
    const next = label.trim();
    if (next !== entry.label) void libraryStore.getState().update(entry.id, entry.proxy, next);
  };
  const r = entry.last_test;
  return (
    <tr>
      <td><input type="checkbox" aria-label={entry.proxy.host} checked={selected} onChange={(e) => onSelect(e.target.checked)} /></td>
      <td className="mono">{entry.proxy.protocol}://{proxyColonForm({ ...entry.proxy, password: null })}</td>
      <td><input value={label} onChange={(e) => setLabel(e.target.value)} onBlur={saveLabel} onKeyDown={(e) => e.key === "Enter" && saveLabel()} /></td>
      <td>
        {testing ? <span className="spinner" /> : !r ? <span className="muted">{t("proxies.state_untested")}</span> : r.is_alive ? (
          <span className="tone-good">{t(`proxies.ip_type_${r.ip_type}`)} · {r.country_code} · {Math.round(r.latency_ms)} ms</span>
        ) : (
          <span className="tone-bad" title={r.error_message ?? ""}>{t("proxies.dead")}</span>
        )}
      </td>
      <td>{entry.used_by_profiles ? t("proxies.used_by", { count: entry.used_by_profiles }) : t("proxies.not_used")}</td>
      <td>
        <div className="row">
          <button onClick={() => void copyStored(entry.proxy, t)}>{t("proxies.copy")}</button>
          <button onClick={onAssign}>{t("proxies.assign")}</button>
        </div>
      </td>
    </tr>
  );
}

function Library() {
  const t = useT();
  const entries = useLibrary((s) => s.entries);
  const error = useLibrary((s) => s.error);
  const loaded = useLibrary((s) => s.loaded);
  const loading = useLibrary((s) => s.loading);
  const [paste, setPaste] = useState("");
  const [label, setLabel] = useState("");
  const [outcome, setOutcome] = useState<string | null>(null);
  const [refused, setRefused] = useState<RefusedLine[]>([]);
  const [type, setType] = useState<LibraryType>("all");
  const [search, setSearch] = useState("");
  const [selected, setSelected] = useState<Set<string>>(new Set());
  const [assigning, setAssigning] = useState<SavedProxyDto | null>(null);
  useEffect(() => void libraryStore.getState().load(), []);
  const rows = useMemo(() => libraryRows(entries, type, search), [entries, type, search]);

  const saveText = async (text: string) => {
    const list = readProxyList(text);
    setRefused(list.refused);
    if (!list.proxies.length) {
      setOutcome(t("proxies.no_valid_paste"));
      return;
    }
    const r = await libraryStore.getState().save(
      list.proxies.map((p) => ({ proxy: { ...p.proxy, has_password: false }, label: label.trim() || null })),
      true,
    );
    if (r) {
      setOutcome(t("proxies.library_saved", { saved: r.saved, duplicates: r.duplicates, invalid: r.invalid.length }));
      setPaste("");
    }
  };
  const ids = [...selected];
  const [confirming, setConfirming] = useState(false);
  const remove = async () => {
    setConfirming(false);
    await libraryStore.getState().remove(ids);
    setSelected(new Set());
  };

  return (
    <div>
      <div className="card">
        <label className="field">
          <span>{t("proxies.library_paste")}</span>
          <textarea
            value={paste}
            placeholder={"1.2.3.4:8080\nuser:pass@5.6.7.8:1080"}
            onChange={(e) => setPaste(e.target.value)}
            onPaste={(e) => {
              const text = e.clipboardData.getData("text");
              // A paste with lines that do not read stays in the field, beside their reasons.
              const list = readProxyList(text);
              if (list.proxies.length && !list.refused.length) {
                e.preventDefault();
                void saveText(text);
              }
            }}
          />
        </label>
        <div className="row">
          <input className="grow" value={label} placeholder={t("proxies.label_optional")} onChange={(e) => setLabel(e.target.value)} />
          <button className="primary" onClick={() => void saveText(paste)}>{t("proxies.save_to_library")}</button>
        </div>
        {outcome && <p data-testid="library-outcome">{outcome}</p>}
        <RefusedLines lines={refused} />
        {error && <p className="notice error" role="alert">{error}</p>}
      </div>
      <div className="row">
        <select aria-label={t("proxies.ip_type")} value={type} onChange={(e) => setType(e.target.value as LibraryType)}>
          {(["all", "residential", "datacenter", "mobile", "dead", "untested"] as const).map((x) => (
            <option key={x} value={x}>{t(`proxies.type_${x}`)}</option>
          ))}
        </select>
        <input className="grow" type="search" value={search} placeholder={t("proxies.search_library")} onChange={(e) => setSearch(e.target.value)} />
        <button onClick={() => void libraryStore.getState().test(ids)}>{ids.length ? t("proxies.test_count", { count: ids.length }) : t("proxies.test_all")}</button>
        <button className="danger" disabled={!ids.length} onClick={() => setConfirming(true)}>{t("proxies.delete")}</button>
      </div>
      {loaded ? (
        <p className="muted">{t("proxies.showing", { shown: rows.length, total: entries.length })}</p>
      ) : (
        !loading && <p className="muted" data-testid="library-unavailable">{t("proxies.library_unavailable")}</p>
      )}
      <table className="table">
        <thead>
          <tr><th /><th>{t("proxies.proxy")}</th><th>{t("proxies.label")}</th><th>{t("proxies.result")}</th><th>{t("proxies.usage")}</th><th /></tr>
        </thead>
        <tbody>
          {rows.map((e) => (
            <LibraryRow
              key={e.id}
              entry={e}
              selected={selected.has(e.id)}
              onAssign={() => setAssigning(e)}
              onSelect={(on) => setSelected((s) => { const n = new Set(s); if (on) n.add(e.id); else n.delete(e.id); return n; })}
            />
          ))}
        </tbody>
      </table>
      {assigning && <AssignDialog entry={assigning} onClose={() => setAssigning(null)} />}
      {confirming && (
        <Confirm
          title={t("proxies.delete")}
          body={t("proxies.delete_confirm", { count: ids.length })}
          confirmLabel={t("proxies.delete")}
          danger
          onConfirm={() => void remove()}
          onCancel={() => setConfirming(false)}
        />
      )}
    </div>
  );
}

export function BulkProxyTest() {
  const t = useT();
  const open = useUi((s) => s.bulkProxyTestOpen);
  const [text, setText] = useState("");
  const [busy, setBusy] = useState(false);
  const [results, setResults] = useState<{ raw: string; address: string; check: ProxyCheck }[] | null>(null);
  const [refused, setRefused] = useState<RefusedLine[]>([]);
  const [empty, setEmpty] = useState(false);
  if (!open) return null;
  const run = async () => {
    const list = readProxyList(text);
    setRefused(list.refused);
    setEmpty(list.proxies.length === 0);
    if (!list.proxies.length) return;
    setBusy(true);
    const out = await testMany(list.proxies.map((p) => ({ ...p.proxy, has_password: false })));
    setBusy(false);
    const rows = list.proxies.map((p, i) => ({ raw: p.raw, address: p.address, check: out[i] ?? ({ state: "dead", error: "" } as const) }));
    setResults(rows);
    reportMany(out, (alive, total) => ({ type: "success", title: { key: "proxies.bulk_done" }, message: { key: "proxies.bulk_done_body", values: { alive, total } } }));
  };
  const close = () => {
    if (busy) return;
    uiStore.getState().setBulkProxyTest(false);
  };
  return (
    <Dialog className="wide" labelledBy="bulk-title" onEscape={close} onScrim={close}>
      <h2 id="bulk-title">{t("proxies.bulk_title")}</h2>
      <textarea style={{ width: "100%", minHeight: 140 }} value={text} onChange={(e) => setText(e.target.value)} placeholder={"1.2.3.4:8080\nHTTP\nuser:pass@5.6.7.8:1080"} />
      {empty && (
        <p className="notice warning" role="alert"><b>{t("proxies.none_found")}</b> {t("proxies.none_found_body")}</p>
      )}
      <RefusedLines lines={refused} />
      {results && (
        <table className="table">
          <tbody>
            {results.map((r) => (
              <tr key={r.raw}>
                <td className="mono">{r.raw}</td>
                {r.check.state === "alive" ? (
                  <td className="tone-good">{`${Math.round(r.check.result.latency_ms)} ms · ${r.check.result.ip} · ${r.check.result.country_code}`}</td>
                ) : r.check.state === "dead" ? (
                  <td className="tone-bad">{r.check.error || t("proxies.dead")}</td>
                ) : (
                  <td><CheckCell check={r.check} /></td>
                )}
                <td><button onClick={() => void copy(r.address, t)}>{t("proxies.copy")}</button></td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
      <div className="dialog-actions">
        {results && results.some((r) => r.check.state === "alive") && (
          <button onClick={() => void copy(results.filter((r) => r.check.state === "alive").map((r) => r.address).join("\n"), t)}>{t("proxies.copy_live")}</button>
        )}
        <button disabled={busy} onClick={close}>{t("common.close")}</button>
        <button className="primary" disabled={busy} onClick={() => void run()}>{busy ? t("proxies.testing") : t("proxies.bulk_run")}</button>
      </div>
    </Dialog>
  );
}

export function Proxies() {
  const t = useT();
  const [view, setView] = useState<View>("profiles");
  const [tester, setTester] = useState<FormProxy>(EMPTY_PROXY);
  return (
    <div className="proxies-screen" data-testid="proxies-screen">
      <h1>{t("proxies.title")}</h1>
      <p className="muted">{t("proxies.subtitle")}</p>
      <div className="row">
        <div className="view-switch grow">
          {(["profiles", "library", "tester"] as const).map((v) => (
            <button key={v} aria-pressed={view === v} onClick={() => setView(v)}>{t(`proxies.view_${v}`)}</button>
          ))}
        </div>
        <button onClick={() => uiStore.getState().setBulkProxyTest(true)}>{t("proxies.bulk_open")}</button>
      </div>
      {view === "profiles" && <ProfileProxies />}
      {view === "library" && <Library />}
      {view === "tester" && <ProxyEditor value={tester} onChange={setTester} />}
    </div>
  );
}
