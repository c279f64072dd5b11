import { describe, expect, it } from "vitest";

import type { WorkflowDefinition } from "../bindings";
import { copyName, isChangedElsewhere, nameBeside } from "./workflows";

const words = (name: string, n: number) => (n === 1 ? `${name} (copy)` : `${name} (copy ${n})`);
const stored = (id: string, name: string) => ({ id, name }) as WorkflowDefinition;

describe("names of copies", () => {
  it.each([
    ["Shop", [], "Shop (copy)"],
    ["Shop", ["Shop", "Shop (copy)"], "Shop (copy 2)"],
    ["Shop", ["Shop (copy)", "Shop (copy 2)", "Shop (copy 3)"], "Shop (copy 4)"],
  ])("%s beside %j is saved as %s", (name, taken, want) => {
    expect(copyName(name, taken, words)).toBe(want);
  });

  it("a new workflow takes a copy's name only beside another of its name; a stored one keeps its own", () => {
    const all = [stored("w1", "Shop"), stored("w2", "Shop (copy)")];
    expect(nameBeside({ id: "new", name: "Shop" }, all, words)).toBe("Shop (copy 2)");
    expect(nameBeside({ id: "new", name: "Cart" }, all, words)).toBe("Cart");
    expect(nameBeside({ id: "w1", name: "Shop" }, all, words)).toBe("Shop");
  });

  it("knows the refusal of a save over a newer version by its code alone", () => {
    expect(isChangedElsewhere({ code: "WorkflowChanged", details: "any words" })).toBe(true);
    expect(isChangedElsewhere({ code: "Conflict", details: "changed elsewhere" })).toBe(false);
    expect(isChangedElsewhere("WorkflowChanged")).toBe(false);
  });
});
