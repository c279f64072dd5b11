import { useT } from "../../i18n";
import { useSession } from "../../shared/session";
import { cancelSignIn, signIn, signOut } from "../../shared/auth";
import "../../styles/forms.css";

// The foot of the side bar: signed in, signing in, failed or anonymous; icons only when the
// side bar is collapsed, with the texts as tooltips.
export function SignInWidget({ collapsed }: { collapsed: boolean }) {
  const t = useT();
  const user = useSession((s) => s.user);
  const authenticated = useSession((s) => s.isAuthenticated);
  const signingIn = useSession((s) => s.signingIn);
  const error = useSession((s) => s.signInError);

  if (authenticated && user) {
    const letter = (user.name || user.email || "?").trim().charAt(0).toUpperCase();
    const tip = t("auth.signed_in_as", { email: user.email });
    return (
      <div className="signin row" data-testid="signin" data-face="signed-in" title={tip}>
        <span className="avatar" aria-label={tip}>{letter}</span>
        {!collapsed && <span className="grow">{user.name || user.email}</span>}
        <button title={t("auth.sign_out")} onClick={() => void signOut()}>{collapsed ? "⎋" : t("auth.sign_out")}</button>
      </div>
    );
  }
  if (signingIn) {
    return (
      <div className="signin" data-testid="signin" data-face="signing-in" title={t("auth.complete_in_browser")}>
        <div className="row">
          <span className="spinner" />
          {!collapsed && <span className="grow">{t("auth.complete_in_browser")}</span>}
        </div>
        <button title={t("common.cancel")} onClick={() => void cancelSignIn()}>{collapsed ? "✕" : t("common.cancel")}</button>
      </div>
    );
  }
  if (error) {
    return (
      <div className="signin" data-testid="signin" data-face="failed" title={`${t("auth.sign_in_failed")} ${error}`}>
        {!collapsed && (
          <>
            <b className="tone-bad">{t("auth.sign_in_failed")}</b>
            <p className="muted">{error}</p>
          </>
        )}
        <button title={t("auth.try_again")} onClick={() => void signIn()}>{collapsed ? "↻" : t("auth.try_again")}</button>
      </div>
    );
  }
  return (
    <div className="signin" data-testid="signin" data-face="anonymous" title={t("auth.anonymous_body")}>
      {!collapsed && (
        <>
          <b>{t("auth.welcome")}</b>
          <p className="muted">{t("auth.anonymous_body")}</p>
        </>
      )}
      <button className="primary" title={t("auth.sign_in")} onClick={() => void signIn()}>{collapsed ? "→" : t("auth.sign_in")}</button>
    </div>
  );
}
