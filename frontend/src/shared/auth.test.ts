import { beforeEach, describe, expect, it, vi } from "vitest";

import { sessionStore } from "./session";
import { cancelSignIn, isCancellation, restoreSession, signIn, signOut, type AuthCommands } from "./auth";

const ok = <T>(data: T) => Promise.resolve({ status: "ok" as const, data });
const rejected = (code: string, details: string) => Promise.resolve({ status: "error" as const, error: { code, details } as never });

function fake(over: Partial<AuthCommands> = {}): AuthCommands {
  return {
    restore: () => ok({ is_authenticated: true, user: { id: "u", email: "a@b.c", name: "Ann", avatar_url: null }, expires_at: 99 }),
    startLogin: () => ok({ url: "https://example.com" }),
    cancelLogin: () => ok(null),
    logout: () => ok(null),
    ...over,
  };
}

describe("sign-in", () => {
  beforeEach(() => sessionStore.setState({ isAuthenticated: false, user: null, expiresAt: null, signingIn: false, signInError: null }));

  it.each([
    ["The sign-in was cancelled", "Conflict", true],
    ["The sign-in was cancelled", null, true],
    ["The sign-in was cancelled", "Internal", false],
    ["error=access_denied", "Internal", true],
    ["network down", null, false],
  ])("%j with code %s is a cancellation: %s", (text, code, expected) => {
    expect(isCancellation(text, code)).toBe(expected);
  });

  it("stays signing in after the browser opened, until an event ends it", async () => {
    await signIn(fake());
    expect(sessionStore.getState()).toMatchObject({ signingIn: true, signInError: null });
  });

  it("shows a failure, but not a cancellation", async () => {
    await signIn(fake({ startLogin: () => rejected("Internal", "Failed to open system browser: none") }));
    expect(sessionStore.getState()).toMatchObject({ signingIn: false, signInError: "Failed to open system browser: none" });
    await signIn(fake({ startLogin: () => rejected("Conflict", "Sign-in cancelled") }));
    expect(sessionStore.getState()).toMatchObject({ signingIn: false, signInError: null });
  });

  it("restores the session, and clears it on sign-out even when the back end fails", async () => {
    await restoreSession(fake());
    expect(sessionStore.getState()).toMatchObject({ isAuthenticated: true, expiresAt: 99 });
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    await signOut(fake({ logout: () => rejected("Internal", "offline") }));
    expect(sessionStore.getState()).toMatchObject({ isAuthenticated: false, user: null });
    expect(warn).toHaveBeenCalledWith("Failed to logout:", "offline");
    warn.mockRestore();
  });

  it("cancelling ends signing in and clears the error even when the call fails", async () => {
    sessionStore.setState({ signingIn: true, signInError: "old" });
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    await cancelSignIn(fake({ cancelLogin: () => Promise.reject(new Error("bridge closed")) }));
    expect(sessionStore.getState()).toMatchObject({ signingIn: false, signInError: null });
    warn.mockRestore();
  });
});
