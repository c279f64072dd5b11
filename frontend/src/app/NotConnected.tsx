import { useT } from "../i18n";

// The running program's page opened without its secret (a new tab on its address): nothing of the
// user's is reachable from here, so nothing is shown but the way back to it.
export function NotConnected() {
  const t = useT();
  return (
    <main className="not-connected" data-testid="not-connected" id="main" tabIndex={-1}>
      <h1>{t("app.unconnected_title")}</h1>
      <p>{t("app.unconnected_body")}</p>
      <p>{t("app.unconnected_address", { origin: window.location.origin })}</p>
      <p>{t("app.unconnected_again")}</p>
    </main>
  );
}
