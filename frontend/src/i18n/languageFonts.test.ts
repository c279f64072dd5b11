import { readFileSync } from "node:fs";

import { describe, expect, it } from "vitest";

import { LANGUAGES } from "./languages";

// The bundled fonts list the characters they draw beside them; the language menu's names must be
// among them, or a machine without such fonts shows boxes (scripts/make-language-fonts.sh).
const drawn = (name: string) => new Set(readFileSync(new URL(`../assets/fonts/${name}.txt`, import.meta.url), "utf8"));

describe("bundled language fonts", () => {
  const cjk = drawn("languages-cjk");
  const thai = drawn("languages-thai");
  it.each(LANGUAGES.filter((l) => /[^\u0000-\u024f\u1e00-\u1eff()\s]/u.test(l.nativeName)).map((l) => [l.code, l.nativeName]))(
    "draw the native name of %s (%s)",
    (_code, name) => {
      const missing = [...name].filter((c) => c.trim() !== "" && !cjk.has(c) && !thai.has(c) && c.codePointAt(0)! > 0x24f && !/[\u1e00-\u1eff]/u.test(c));
      expect(missing).toEqual([]);
    },
  );
});
