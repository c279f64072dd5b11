import { describe, expect, it } from "vitest";

import { maskProxyText, proxyAddress, proxyColonForm, readProxy, readProxyList, type ProxyValue } from "./proxyText";

const proxy = (protocol: ProxyValue["protocol"], host: string, port: number, username: string | null = null, password: string | null = null) => ({
  ok: true,
  proxy: { protocol, host, port, username, password },
});

describe("readProxy", () => {
  it.each([
    ["user:pa:ss@1.2.3.4:8080", proxy("socks5", "1.2.3.4", 8080, "user", "pa:ss")],
    ["1.2.3.4:8080:user:pass", proxy("socks5", "1.2.3.4", 8080, "user", "pass")],
    ["http://alice@proxy.example.com:3128", proxy("http", "proxy.example.com", 3128, "alice")],
    ["HTTPS://5.6.7.8:443", proxy("https", "5.6.7.8", 443)],
    ["10.0.0.1 3128 http", proxy("http", "10.0.0.1", 3128)],
    ["localhost", proxy("socks5", "localhost", 1080)],
    ["proxy.example.com", proxy("socks5", "proxy.example.com", 1080)],
    ["  9.9.9.9:1080  ", proxy("socks5", "9.9.9.9", 1080)],
    // Comments are skipped; the free form finds an address inside a sentence.
    ["# my list\nexit node at gate.example.net:8000 (fast)", proxy("socks5", "gate.example.net", 8000)],
    ["user::@1.2.3.4:80", proxy("socks5", "1.2.3.4", 80, "user", ":")],
    ["1.2.3.4:80::", proxy("socks5", "1.2.3.4", 80)],
  ])("%j", (text, expected) => {
    expect(readProxy(text)).toEqual(expected);
  });

  it.each(["", "   ", "http 10.0.0.1 3128", "https 1.2.3.4:70000", "not a proxy", "#1.2.3.4:80"])("%j reads as nothing", (text) => {
    expect(readProxy(text)).toBeNull();
  });

  // Refused with what was written, never read as another proxy: a default port in place of a
  // port that is none, or SOCKS5 in place of a scheme that is no proxy protocol.
  it.each([
    ["1.2.3.4:70000", "port", "70000"],
    ["127.0.0.1:99999", "port", "99999"],
    ["127.0.0.1:abc", "port", "abc"],
    ["127.0.0.1:-5", "port", "-5"],
    ["user:pw@proxy.example.com:0", "port", "0"],
    ["1.2.3.4:99999:user:pass", "port", "99999"],
    ["ftp://127.0.0.1:21", "scheme", "ftp"],
    ["ws://1.2.3.4:80", "scheme", "ws"],
  ])("refuses %j (%s %s)", (text, reason, detail) => {
    expect(readProxy(text)).toEqual({ ok: false, reason, detail });
  });

  it("takes the caller's default protocol", () => {
    expect(readProxy("1.2.3.4:80", "http")).toEqual(proxy("http", "1.2.3.4", 80));
    expect(readProxy("proxy.example.com", "http")).toEqual(proxy("http", "proxy.example.com", 8080));
  });

  it.each(["socks4://1.2.3.4:1080", "SOCKS4://1.2.3.4:1080", "1.2.3.4:1080 socks4", "socks4 | 1.2.3.4:1080"])(
    "refuses SOCKS4 in %j instead of taking it for SOCKS5",
    (text) => {
      expect(readProxy(text)).toEqual({ ok: false, reason: "socks4" });
    },
  );
});

describe("readProxyList", () => {
  it("reads protocol lines, drops repeats, logs and comments", () => {
    const list = readProxyList(
      [
        "# exported",
        "1.2.3.4:80",
        "HTTPS",
        "1.2.3.4:80",
        "[12:00:01] connected 7.7.7.7:9000",
        "8.8.8.8:1080 (checked 5 min ago)",
        "// note",
        "user:pw@proxy.example.org:3128",
        "",
        "19-Dec-2026.example.com:8080",
        "localhost:1080",
        "plainword",
      ].join("\n"),
    );
    expect(list.proxies.map((p) => p.raw)).toEqual(["https://1.2.3.4:80", "socks5://proxy.example.org:3128", "socks5://localhost:1080"]);
    expect(list.proxies[1]?.proxy.username).toBe("user");
    // The copy keeps the credentials as written.
    expect(list.proxies[1]?.address).toBe("socks5://user:pw@proxy.example.org:3128");
    expect(list.refused).toEqual([{ line: "plainword", reason: "unreadable" }]);
  });

  it("lists every line it cannot take with the reason, and tests none of them as another proxy", () => {
    const list = readProxyList("127.0.0.1:99999\nnot a proxy at all\nftp://1.2.3.4:21\nintranet:8080\n5.5.5.5:8080");
    expect(list.proxies.map((p) => p.raw)).toEqual(["socks5://5.5.5.5:8080"]);
    expect(list.refused).toEqual([
      { line: "127.0.0.1:99999", reason: "port", detail: "99999" },
      { line: "not a proxy at all", reason: "unreadable" },
      { line: "ftp://1.2.3.4:21", reason: "scheme", detail: "ftp" },
      { line: "intranet:8080", reason: "host", detail: "intranet" },
    ]);
  });

  it("lists SOCKS4 entries as refused", () => {
    const list = readProxyList("1.1.1.1:1080\nSOCKS4\nsocks4://2.2.2.2:1080\n3.3.3.3:1080");
    expect(list.proxies.map((p) => p.raw)).toEqual(["socks5://3.3.3.3:1080"]);
    expect(list.refused).toEqual([
      { line: "1.1.1.1:1080", reason: "socks4" },
      { line: "socks4://2.2.2.2:1080", reason: "socks4" },
    ]);
  });
});

describe("written forms", () => {
  const full = { protocol: "HTTP", host: "1.2.3.4", port: 80, username: "u", password: "p" };
  it.each([
    [full, "http://u:p@1.2.3.4:80", "1.2.3.4:80:u:p"],
    [{ ...full, password: null }, "http://u@1.2.3.4:80", "1.2.3.4:80:u"],
    [{ ...full, username: null }, "http://1.2.3.4:80", "1.2.3.4:80"],
  ])("%j", (p, address, colon) => {
    expect(proxyAddress(p)).toBe(address);
    expect(proxyColonForm(p)).toBe(colon);
  });
  it("writes DIRECT for no proxy", () => {
    expect(proxyColonForm(null)).toBe("DIRECT");
    expect(proxyColonForm({ ...full, host: " " })).toBe("DIRECT");
  });
});

describe("maskProxyText", () => {
  it.each([
    ["user:pw@5.6.7.8:3128", "user:••••@5.6.7.8:3128"],
    ["http://u:p:q@h.example.com:80", "http://u:••••@h.example.com:80"],
    ["1.2.3.4:80:user:secret", "1.2.3.4:80:user:••••"],
    ["1.2.3.4:80", "1.2.3.4:80"],
    ["-", "-"],
  ])("%j shows as %j", (text, shown) => {
    expect(maskProxyText(text)).toBe(shown);
  });
});
