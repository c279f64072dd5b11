import { describe, expect, it } from "vitest";

import type { ProfileDto } from "../../../bindings";
import { profileFixture } from "../../../testing/profile";
import {
  buildRequest,
  cloneSourceName,
  cloneTags,
  editedTags,
  EMPTY_FORM,
  formFromDraft,
  formFromProfile,
  formsEqual,
  nameProblem,
  proxyProblems,
  randomized,
  readPlatform,
  userAgentPreview,
  withoutStoredPassword,
} from "./form";

const profile = (over: Partial<ProfileDto> = {}) => profileFixture({ os_platform: "windows", screen_resolution: "1920x1080", execution_policy: "STRICT_LIGHT", ...over });

describe("platform", () => {
  it.each([
    ["darwin", "macOS"],
    [" MacOS ", "macOS"],
    ["linux", "Linux"],
    ["X11", "Linux"],
    ["windows", "Windows"],
    [null, "Windows"],
    ["android", "Windows"],
  ])("%j opens as %s", (stored, shown) => {
    expect(readPlatform(stored)).toBe(shown);
  });
});

describe("names", () => {
  const loaded = [profile()];
  it("refuses a blank name and one another profile has, ignoring case and blanks", () => {
    expect(nameProblem("   ", loaded, null)).toBe("required");
    expect(nameProblem("  Shop ", loaded, null)).toBe("taken");
    expect(nameProblem("Shop", loaded, "p1")).toBeNull();
    expect(nameProblem("Shop 2", loaded, null)).toBeNull();
  });
});

describe("request", () => {
  it("trims texts to null, takes the installed version and the protocol's default port", () => {
    const form = {
      ...EMPTY_FORM,
      name: " A ",
      group_name: "  ",
      start_url: " example.com ",
      proxyMode: "custom" as const,
      proxy: { protocol: "socks5" as const, host: " 1.2.3.4 ", port: "", username: " ", password: "", hasStoredPassword: false },
    };
    const req = buildRequest(form, "131", null);
    expect(req).toMatchObject({ name: "A", group_name: null, start_url: "example.com", chrome_version: "131", os_platform: "Windows", tags: null });
    expect(req.proxy).toEqual({ protocol: "socks5", host: "1.2.3.4", port: 1080, username: null, password: null, has_password: false });
  });

  it("sends no proxy for a direct connection or a proxy without a host", () => {
    const proxy = { protocol: "http" as const, host: "1.2.3.4", port: "80", username: "", password: "", hasStoredPassword: false };
    expect(buildRequest({ ...EMPTY_FORM, name: "a", proxyMode: "direct", proxy }, null, null).proxy).toBeNull();
    expect(buildRequest({ ...EMPTY_FORM, name: "a", proxyMode: "custom", proxy: { ...proxy, host: " " } }, null, null).proxy).toBeNull();
  });

  it("sends a stored password's mask back untouched, so the back end keeps it", () => {
    const p = profile({ proxy: { protocol: "http", host: "h.example", port: 80, username: "u", password: "••••••••", has_password: true } });
    const req = buildRequest(formFromProfile(p), null, null);
    expect(req.proxy).toMatchObject({ password: "••••••••", has_password: true });
  });
});

describe("custom proxy", () => {
  const custom = (host: string, port: string) => ({ proxyMode: "custom" as const, proxy: { protocol: "socks5" as const, host, port, username: "", password: "", hasStoredPassword: false } });
  it.each([
    ["1.2.3.4", "", null],
    ["1.2.3.4", "8080", null],
    ["", "8080", { host: "required" }],
    ["   ", "", { host: "required" }],
    ["my proxy.example.com", "80", { host: "spaces" }],
    ["1.2.3.4", "99999", { port: "invalid" }],
    ["1.2.3.4", "0", { port: "invalid" }],
    ["1.2.3.4", "-5", { port: "invalid" }],
    ["1.2.3.4", "abc", { port: "invalid" }],
    ["", "abc", { host: "required", port: "invalid" }],
  ])("host %j, port %j: %j", (host, port, problems) => {
    expect(proxyProblems(custom(host, port))).toEqual(problems);
  });
  it("asks nothing of a direct connection", () => {
    expect(proxyProblems({ proxyMode: "direct", proxy: custom("", "abc").proxy })).toBeNull();
  });
});

describe("comparison", () => {
  it("treats ports as numbers and hosts trimmed", () => {
    const a = formFromProfile(profile({ proxy: { protocol: "http", host: "h.example", port: 80, username: null, password: null, has_password: false } }));
    const b = { ...a, proxy: a.proxy && { ...a.proxy, host: " h.example ", port: "080" } };
    expect(formsEqual(a, b)).toBe(true);
    expect(formsEqual(a, { ...a, proxy: null })).toBe(false);
  });

  it("a create draft counts as unsaved against the empty form", () => {
    const draft = formFromDraft({ name: "From the command center" }, false);
    expect(formsEqual(draft, EMPTY_FORM)).toBe(false);
    expect(formFromDraft({ proxy: { protocol: "http", host: "h.example", port: 1, username: null, password: null, has_password: false } }, false).proxyMode).toBe("custom");
  });
});

describe("clone tags", () => {
  const source = profile({ tags: ["vip", "cloned"] });
  const draft = { ...formFromProfile(source), name: "shop (Copy)" };

  it("marks an untouched clone, texts compared trimmed, and a changed one", () => {
    expect(cloneTags(source.tags, { ...draft, notes: "  " }, draft)).toEqual(["vip", "cloned-unmodified"]);
    expect(cloneTags(source.tags, { ...draft, screen_resolution: "1366x768" }, draft)).toEqual(["vip", "cloned"]);
  });

  it("a clone does not carry the mask of the source's stored password", () => {
    const withPassword = formFromProfile(profile({ proxy: { protocol: "http", host: "h.example", port: 80, username: "u", password: "••••••••", has_password: true } }));
    const { form, dropped } = withoutStoredPassword(withPassword);
    expect(dropped).toBe(true);
    expect(buildRequest(form, null, null).proxy).toMatchObject({ username: "u", password: null, has_password: false });
    expect(withoutStoredPassword(form).dropped).toBe(false);
  });

  it("an edit of an untouched clone makes it a changed one", () => {
    expect(editedTags(["cloned-unmodified", "x"])).toEqual(["cloned", "x"]);
  });

  it.each([
    [null, "Shop (Copy)", "Shop"],
    [null, "Shop (bản sao 2)", "Shop"],
    [null, "(Copy)", "Profile"],
    [{ name: "Source" }, "Other (Copy)", "Source"],
  ])("source %j with draft %j is shown as %s", (src, name, shown) => {
    expect(cloneSourceName(src, name)).toBe(shown);
  });
});

describe("fingerprint", () => {
  it("previews the user agent with the installed version, else 158", () => {
    expect(userAgentPreview("macOS", null)).toBe(
      "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/158.0.0.0 Safari/537.36",
    );
    expect(userAgentPreview("Linux", "131")).toContain("(X11; Linux x86_64)");
    expect(userAgentPreview("Windows", "131")).toContain("(Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0.0.0");
  });

  it("randomize takes the installed version and one of six resolutions", () => {
    expect(randomized(EMPTY_FORM, "131", () => 0)).toMatchObject({ chrome_version: "131", screen_resolution: "1920x1080" });
    expect(randomized(EMPTY_FORM, "131", () => 0.999).screen_resolution).toBe("2560x1600");
  });
});
