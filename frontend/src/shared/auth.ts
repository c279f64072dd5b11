// Signing in with the user's account: the back end opens the browser, and the deep link's
// outcome arrives as an "auth:session-updated" or "auth:error" event.

import { commands, type AppErrorDto, type AuthStateDto, type Result } from "../bindings";
import { t } from "../i18n";
import { errorText } from "../ipc/errors";
import { sessionStore } from "./session";

export interface AuthCommands {
  restore: () => Promise<Result<AuthStateDto, AppErrorDto>>;
  startLogin: () => Promise<Result<unknown, AppErrorDto>>;
  cancelLogin: () => Promise<Result<unknown, AppErrorDto>>;
  logout: () => Promise<Result<unknown, AppErrorDto>>;
}

const bridgeCommands: AuthCommands = {
  restore: () => commands.authRestoreSession(),
  startLogin: () => commands.cmdAuthStartLogin(),
  cancelLogin: () => commands.authCancelLogin(),
  logout: () => commands.authLogout(),
};

// A refusal in the browser, or a sign-in the user cancelled, is no error to show.
export function isCancellation(text: string, code: string | null): boolean {
  const lower = text.toLowerCase();
  return lower.includes("access_denied") || (lower.includes("cancel") && (code === null || code === "Conflict"));
}

function codeOf(e: unknown): string | null {
  return typeof e === "object" && e !== null && typeof (e as { code?: unknown }).code === "string" ? (e as { code: string }).code : null;
}

const signedOut = { isAuthenticated: false, user: null, expiresAt: null, signingIn: false, signInError: null };

export async function restoreSession(c: AuthCommands = bridgeCommands): Promise<void> {
  try {
    const r = await c.restore();
    if (r.status === "ok") {
      sessionStore.setState({ isAuthenticated: r.data.is_authenticated, user: r.data.user, expiresAt: r.data.expires_at });
    } else console.error("Failed to restore auth session:", errorText(r.error));
  } catch (error) {
    console.error("Failed to restore auth session:", error);
  }
}

export async function signIn(c: AuthCommands = bridgeCommands): Promise<void> {
  sessionStore.setState({ signingIn: true, signInError: null });
  let failure: unknown;
  try {
    const r = await c.startLogin();
    if (r.status === "ok") return; // the events end it
    failure = r.error;
  } catch (error) {
    failure = error;
  }
  const text = errorText(failure);
  sessionStore.setState({ signingIn: false, signInError: isCancellation(text, codeOf(failure)) ? null : text || t("auth.sign_in_error_fallback") });
}

export async function cancelSignIn(c: AuthCommands = bridgeCommands): Promise<void> {
  try {
    const r = await c.cancelLogin();
    if (r.status === "error") console.warn("Failed to cancel sign in:", errorText(r.error));
  } catch (error) {
    console.warn("Failed to cancel sign in:", error);
  }
  sessionStore.setState({ signingIn: false, signInError: null });
}

export async function signOut(c: AuthCommands = bridgeCommands): Promise<void> {
  try {
    const r = await c.logout();
    if (r.status === "error") console.warn("Failed to logout:", errorText(r.error));
  } catch (error) {
    console.warn("Failed to logout:", error);
  }
  sessionStore.setState(signedOut);
}
