import { beforeAll, describe, expect, it } from "vitest";

import { commands } from "../bindings";
import { setLang } from "../i18n";
import { installTransport, type Transport } from "./bridge";
import { errorText, IpcCommandError, isNotAvailable, unwrap } from "./errors";

describe("errorText", () => {
  // Numbers are written for the current language.
  beforeAll(() => setLang("en"));

  it("writes the numbers in the current language", async () => {
    await setLang("de");
    const busy = { code: "AdmissionDenied", details: { kind: "maximum_browsers", cpu_percent: 0, available_ram_mb: 0, max_active_browsers: 1200, message: "m" } };
    expect(errorText(busy)).toContain("1.200");
    await setLang("en");
  });

  it.each<[string, unknown, string | undefined, string]>([
    ["a text unchanged", "Profile not found: a", undefined, "Profile not found: a"],
    ["a page exception by its message", new TypeError("x is undefined"), undefined, "x is undefined"],
    ["a message code by its details", { code: "NotFound", details: "Saved proxy not found: p1" }, undefined, "Saved proxy not found: p1"],
    [
      "busy machine with the free memory in gigabytes",
      { code: "AdmissionDenied", details: { kind: "resource_saturation", cpu_percent: 93, available_ram_mb: 1536, max_active_browsers: null, message: "m" } },
      undefined,
      "This computer is busy (CPU 93%, 1.5 GB RAM free), so no more profiles can start yet. Try again in a moment.",
    ],
    [
      "busy machine with the free memory in megabytes",
      { code: "AdmissionDenied", details: { kind: "resource_saturation", cpu_percent: 99, available_ram_mb: 512, max_active_browsers: null, message: "m" } },
      undefined,
      "This computer is busy (CPU 99%, 512 MB RAM free), so no more profiles can start yet. Try again in a moment.",
    ],
    [
      "browser limit, naming where to change it",
      { code: "AdmissionDenied", details: { kind: "maximum_browsers", cpu_percent: 0, available_ram_mb: 0, max_active_browsers: 1200, message: "m" } },
      undefined,
      "The limit of 1,200 open profiles has been reached. Change it in Settings › System, then try again.",
    ],
    [
      "no readings",
      { code: "AdmissionDenied", details: { kind: "telemetry_unavailable", cpu_percent: 0, available_ram_mb: 0, max_active_browsers: null, message: "m" } },
      undefined,
      "System resource readings are unavailable, so Brindlecrest could not confirm that another profile can start. Try again in a moment.",
    ],
    ["an unknown admission kind by its message", { code: "AdmissionDenied", details: { kind: "solar_flare", message: "Too bright" } }, "fb", "Too bright"],
    ["an unknown admission kind without message by the fallback", { code: "AdmissionDenied", details: { kind: "solar_flare" } }, "fb", "fb"],
    [
      "unreadable fingerprint",
      { code: "ProfileLaunchBlocked", details: { kind: "unreadable_fingerprint", message: "m" } },
      undefined,
      "This profile's stored fingerprint cannot be read. In the profile editor, open Fingerprint and choose Randomize to generate a new fingerprint before starting.",
    ],
    [
      "unusable proxy",
      { code: "ProfileLaunchBlocked", details: { kind: "unusable_proxy", message: "m" } },
      undefined,
      "This profile's stored proxy cannot be read or has no host. In the profile editor, enter a valid proxy or choose Direct connection before starting.",
    ],
    ["an AI failure by its message", { code: "AiFailure", details: { kind: "usage_limit", message: "Daily limit reached", usage_limit: null } }, undefined, "Daily limit reached"],
    ["details without a message as text", { code: "X", details: { n: 1 } }, undefined, '{"n":1}'],
    ["details without a message, with a fallback", { code: "X", details: { n: 1 } }, "fb", "fb"],
    ["anything else as text", 42, undefined, "42"],
    ["anything else, with a fallback", { weird: true }, "fb", "fb"],
  ])("gives %s", (_name, error, fallback, text) => {
    expect(errorText(error, fallback)).toBe(text);
  });
});

describe("isNotAvailable", () => {
  it.each<[unknown, boolean]>([
    [{ code: "Internal", details: "The command `test_proxy` is not available in this build", reason: "not_available" }, true],
    [{ code: "Internal", details: "Run diagnosis is not available in this build", reason: "not_available" }, true],
    [new IpcCommandError({ code: "Internal", details: "The command `x` is not available in this build", reason: "not_available" }), true],
    // Only the reason decides: the same words without it are a failure like any other.
    [{ code: "Internal", details: "The command `x` is not available in this build" }, false],
    ["Light mode is not available in this build", false],
    [{ code: "Internal", details: "Proxy 1.2.3.4:8080 is not available" }, false],
    [{ code: "InvalidInput", details: "invalid args", reason: "unreadable_arguments" }, false],
    [{ code: "AdmissionDenied", details: { kind: "telemetry_unavailable" } }, false],
    [null, false],
  ])("%j: %s", (error, want) => {
    expect(isNotAvailable(error)).toBe(want);
  });
});

describe("unwrap", () => {
  it("returns the data or throws the command error with its code", () => {
    expect(unwrap({ status: "ok", data: 3 })).toBe(3);
    try {
      unwrap({ status: "error", error: { code: "Conflict", details: "busy profile" } });
      expect.unreachable();
    } catch (e) {
      expect(e).toBeInstanceOf(IpcCommandError);
      expect((e as IpcCommandError).message).toBe("busy profile");
      expect((e as IpcCommandError).code).toBe("Conflict");
      expect((e as IpcCommandError).typedError).toEqual({ code: "Conflict", details: "busy profile" });
    }
  });
});

describe("generated wrappers", () => {
  const answering = (answer: () => Promise<unknown>): Transport => ({
    kind: "mock",
    invoke: answer,
    listen: async () => () => {},
    emit: async () => {},
  });

  it("resolve a unit reply as ok with null, a rejection as error unchanged, and rethrow bridge failures", async () => {
    installTransport(answering(async () => null));
    expect(await commands.stopProfile("p1")).toEqual({ status: "ok", data: null });

    const error = { code: "AdmissionDenied", details: { kind: "maximum_browsers", available_ram_mb: 0, cpu_percent: 0, max_active_browsers: 3, message: "m" } };
    installTransport(answering(() => Promise.reject(error)));
    const r = await commands.startProfile("p1", "normal", null);
    expect(r).toEqual({ status: "error", error });
    if (r.status === "error") expect(r.error).toBe(error);

    installTransport(answering(() => Promise.reject(new Error("The connection to Brindlecrest was closed"))));
    await expect(commands.stopProfile("p1")).rejects.toThrow("The connection to Brindlecrest was closed");
  });
});
