import { useEffect, useRef, useState, type ClipboardEvent } from "react";

import type { ProxyConfigDto } from "../../bindings";
import { proxyKey, type ProxyCheck } from "../../shared/behaviors";
import { useT } from "../../i18n";
import { uiStore } from "../../shared/ui";
import { defaultPort, EMPTY_PROXY, latencyClass, portOfField, proxyColonForm, readProxy, type FormProxy, type ProxyEditorProps, type ProxyProtocol } from "../../shared/proxyText";
import { proxyRefusalText } from "../../shared/messages";
import { acceptLanguage, countryLocale, deadResult, rateProxy, zoneView } from "../../shared/proxyQuality";
import { profileProxiesStore, profilesSharing, useProfileProxies } from "./profileProxies";
import { historyStore, libraryStore, testOne, useHistory, useLibrary } from "./store";
import "../../styles/forms.css";


// What a test sends: the trimmed host, the port or the protocol's default, blanks as null. A
// password the back end keeps reaches the page only as its mask, which is no password to send.
export function testedProxy(p: FormProxy): ProxyConfigDto {
  const port = portOfField(p.port);
  return {
    protocol: p.protocol,
    host: p.host.trim(),
    port: (port.ok ? port.port : null) ?? defaultPort(p.protocol),
    username: p.username.trim() || null,
    password: p.hasStoredPassword ? null : p.password.trim() || null,
    has_password: false,
  };
}

function fromRead(p: { protocol: ProxyProtocol; host: string; port: number; username: string | null; password: string | null }): FormProxy {
  return { protocol: p.protocol, host: p.host, port: String(p.port), username: p.username ?? "", password: p.password ?? "", hasStoredPassword: false };
}

export function ResultPanel({ check, proxy }: { check: ProxyCheck; proxy: ProxyConfigDto }) {
  const t = useT();
  const library = useLibrary((s) => s.entries);
  const libraryLoaded = useLibrary((s) => s.loaded);
  const sharing = useProfileProxies((s) => profilesSharing(s.rows, proxy));
  const alive = check.state === "alive";
  // What a live result says of the library and of other profiles needs both lists read once.
  useEffect(() => {
    if (!alive) return;
    if (!libraryStore.getState().loaded) void libraryStore.getState().load();
    const shared = profileProxiesStore.getState();
    if (!shared.rows && !shared.reading) void shared.load();
  }, [alive]);
  if (check.state === "unavailable") {
    return (
      <div className="card" data-testid="proxy-result" data-state="unavailable">
        <span className="pill">{t("proxies.state_untested")}</span>
        <p className="muted">{check.error}</p>
      </div>
    );
  }
  if (check.state === "dead") {
    return (
      <div className="card" data-testid="proxy-result" data-state="dead">
        <span className="pill bad">{t("proxies.dead")}</span>
        <p className="tone-bad">{check.error || t("proxies.no_answer")}</p>
      </div>
    );
  }
  const result = check.result;
  const rating = rateProxy(result);
  const zone = zoneView(result);
  const locale = countryLocale(result.country_code);
  const saved = library.find((e) => proxyKey(e.proxy) === proxyKey(proxy));
  const place = [result.city, result.country_name || result.country_code].filter(Boolean).join(", ");
  const dnsPlace = [result.dns_country_name || result.dns_country_code, result.dns_isp].filter(Boolean).join(" · ");
  return (
    <div className="card" data-testid="proxy-result" data-state="alive">
      <div className="row">
        <span className="pill good">{t("proxies.alive")}</span>
        <span className={`tone-${latencyClass(result.latency_ms) === "slow" ? "bad" : latencyClass(result.latency_ms) === "fair" ? "warning" : "good"}`}>
          {t("proxies.latency_ms", { ms: Math.round(result.latency_ms) })}
        </span>
        {rating && (
          <span className={`pill ${rating.grade === "A" || rating.grade === "B" ? "good" : rating.grade === "C" ? "warning" : "bad"}`}>
            {rating.grade} · {rating.score}
          </span>
        )}
      </div>
      <table className="table">
        <tbody>
          <tr><th>{t("proxies.exit_ip")}</th><td className="mono">{result.ip || "—"}</td></tr>
          <tr><th>{t("proxies.ip_type")}</th><td>{t(`proxies.ip_type_${result.ip_type}`)}</td></tr>
          <tr><th>{t("proxies.location")}</th><td>{place || "—"}</td></tr>
          <tr><th>{t("proxies.isp")}</th><td>{result.isp || "—"}</td></tr>
          <tr><th>{t("proxies.dns")}</th><td>{result.dns_ip ? `${result.dns_ip} ${dnsPlace}` : t("proxies.dns_unmeasured")}</td></tr>
        </tbody>
      </table>
      {rating && (
        <>
          <p><b>{t(`proxies.grade_${rating.grade}`)}</b></p>
          <ul>
            {rating.reasons.map((r) => (
              <li key={r.key} className={`tone-${r.tone}`}>{t(r.key, r.values)}</li>
            ))}
          </ul>
        </>
      )}
      <h3>{t("proxies.profile_shows")}</h3>
      {zone && (
        <p>
          {t("proxies.zone", { tz: zone.zone, offset: zone.offset ?? "?" })}
          {zone.mismatch && <span className="tone-warning"> — {t(zone.mismatch.key, zone.mismatch.values)}</span>}
          <br />
          <span className="muted">{t("proxies.zone_auto")}</span>
        </p>
      )}
      <p>
        {t("proxies.language", { locale })} <span className="mono">{acceptLanguage(locale)}</span>
      </p>
      {libraryLoaded && <p>{saved ? t("proxies.saved_used_by", { count: saved.used_by_profiles }) : t("proxies.not_saved")}</p>}
      {sharing !== null && sharing > 1 && <p className="tone-warning">{t("proxies.shared_ip")}</p>}
    </div>
  );
}

// `hostError`: the owner's word on the host (a save that needs one), shown under the field.
export function ProxyEditor({ value, onChange, hostError }: ProxyEditorProps) {
  const t = useT();
  const [paste, setPaste] = useState("");
  const [pasteError, setPasteError] = useState<string | null>(null);
  const [testing, setTesting] = useState(false);
  const [last, setLast] = useState<{ proxy: ProxyConfigDto; check: ProxyCheck } | null>(null);
  const generation = useRef(0);
  const history = useHistory((s) => s.entries);

  // A port that is none stays as typed and is named; nothing is tested or saved in its place.
  const portError = portOfField(value.port).ok ? null : t("proxies.port_invalid", { port: defaultPort(value.protocol) });

  const runTest = async (p: FormProxy) => {
    if (!p.host.trim()) {
      uiStore.getState().pushToast({ type: "warning", title: { key: "proxies.test_needs_host" } });
      return;
    }
    if (!portOfField(p.port).ok) return;
    const mine = ++generation.current;
    const proxy = testedProxy(p);
    setTesting(true);
    const check = await testOne(proxy);
    // A test that could not run is no test of the proxy: it stays out of the history.
    if (check.state !== "unavailable") historyStore.getState().record(proxy, check.state === "alive" ? check.result : deadResult(check.error));
    if (mine !== generation.current) return;
    setTesting(false);
    setLast({ proxy, check });
  };

  const applyText = (text: string): boolean => {
    if (!text.trim()) {
      setPasteError(t("proxies.paste_first"));
      return false;
    }
    const read = readProxy(text, value.protocol);
    if (!read) {
      setPasteError(t("proxies.paste_invalid"));
      return false;
    }
    if (!read.ok) {
      setPasteError(proxyRefusalText(read.reason, read.detail));
      return false;
    }
    setPasteError(null);
    const next = fromRead(read.proxy);
    onChange(next);
    void runTest(next);
    return true;
  };

  const onHostPaste = (e: ClipboardEvent<HTMLInputElement>) => {
    const text = e.clipboardData.getData("text");
    if (!/[:@\s]/.test(text.trim())) return;
    if (!readProxy(text, value.protocol)) return;
    e.preventDefault();
    applyText(text);
  };

  const set = (patch: Partial<FormProxy>) => onChange({ ...value, ...patch });
  const live = history.filter((h) => h.result.is_alive);

  return (
    <div data-testid="proxy-editor">
      <label className="field">
        <span>{t("proxies.quick_paste")}</span>
        <div className="row">
          <input
            className="grow"
            data-testid="proxy-paste"
            value={paste}
            placeholder="user:pass@1.2.3.4:8080"
            onChange={(e) => setPaste(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter") {
                e.preventDefault();
                if (applyText(paste)) setPaste("");
              }
            }}
          />
          <button type="button" onClick={() => applyText(paste) && setPaste("")}>
            {t("proxies.parse")}
          </button>
        </div>
        {pasteError && <span className="field-error" role="alert" data-testid="proxy-paste-error">{pasteError}</span>}
      </label>
      <div className="row">
        <label className="field">
          <span>{t("proxies.protocol")}</span>
          <select data-testid="proxy-protocol" value={value.protocol} onChange={(e) => set({ protocol: e.target.value as ProxyProtocol })}>
            <option value="socks5">SOCKS5</option>
            <option value="http">HTTP</option>
            <option value="https">HTTPS</option>
          </select>
        </label>
        <label className="field grow">
          <span>{t("proxies.host")}</span>
          <input
            data-testid="proxy-host"
            value={value.host}
            onPaste={onHostPaste}
            onChange={(e) => set({ host: e.target.value })}
            aria-invalid={hostError ? true : undefined}
          />
          {hostError && <span className="field-error" role="alert" data-testid="proxy-host-error">{hostError}</span>}
        </label>
        <label className="field" style={{ width: 100 }}>
          <span>{t("proxies.port")}</span>
          <input
            data-testid="proxy-port"
            inputMode="numeric"
            value={value.port}
            placeholder={String(defaultPort(value.protocol))}
            onChange={(e) => set({ port: e.target.value })}
            aria-invalid={portError ? true : undefined}
            aria-describedby={portError ? "proxy-port-error" : undefined}
          />
        </label>
      </div>
      {portError && <p className="field-error" role="alert" id="proxy-port-error" data-testid="proxy-port-error">{portError}</p>}
      <div className="row">
        <label className="field grow">
          <span>{t("proxies.username")}</span>
          <input value={value.username} autoComplete="off" onChange={(e) => set({ username: e.target.value })} />
        </label>
        <label className="field grow">
          <span>{t("proxies.password")}</span>
          <input type="password" value={value.password} autoComplete="new-password" onChange={(e) => set({ password: e.target.value, hasStoredPassword: false })} />
        </label>
      </div>
      {value.hasStoredPassword && <p className="muted">{t("proxies.stored_password_untested")}</p>}
      <div className="row">
        <button type="button" className="primary" data-testid="proxy-test" disabled={testing || portError !== null} onClick={() => void runTest(value)}>
          {testing ? t("proxies.testing") : t("proxies.test")}
        </button>
      </div>
      {last && <ResultPanel check={last.check} proxy={last.proxy} />}
      {history.length > 0 && (
        <div className="card">
          <h3>{t("proxies.history")}</h3>
          <ul>
            {history.map((h) => (
              <li key={h.key}>
                <button type="button" className="mono" onClick={() => onChange({ ...EMPTY_PROXY, ...fromRead({ ...h.proxy, protocol: h.proxy.protocol as ProxyProtocol }) })}>
                  {h.proxy.protocol}://{proxyColonForm({ ...h.proxy, password: null })}
                </button>{" "}
                <span className={h.result.is_alive ? "tone-good" : "tone-bad"}>
                  {h.result.is_alive ? t("proxies.latency_ms", { ms: Math.round(h.result.latency_ms) }) : t("proxies.dead")}
                </span>
              </li>
            ))}
          </ul>
          {live.length > 0 && (
            <button
              type="button"
              onClick={() =>
                void libraryStore
                  .getState()
                  .save(live.map((h) => ({ proxy: h.proxy, label: null })))
                  .then((r) => r && uiStore.getState().pushToast({ type: "success", title: { key: "proxies.library_saved", values: { saved: r.saved, duplicates: r.duplicates, invalid: r.invalid.length } } }))
              }
            >
              {t("proxies.save_live", { count: live.length })}
            </button>
          )}
        </div>
      )}
    </div>
  );
}
