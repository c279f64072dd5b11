import { describe, expect, it } from "vitest";

import { commands, events } from "../bindings";
import { installTransport } from "./bridge";
import { COMMAND_TABLE } from "./command_table.fixture";

const camel = (name: string) => name.replace(/_([a-z])/g, (_, c: string) => c.toUpperCase());

describe("generated bindings", () => {
  it("have one wrapper per command of the table, in its order", () => {
    expect(COMMAND_TABLE).toHaveLength(125);
    expect(Object.keys(commands)).toEqual(COMMAND_TABLE.map(([name]) => camel(name)));
  });

  it("send each command under its name with its argument keys in order", async () => {
    const calls: [string, string[]][] = [];
    installTransport({
      kind: "mock",
      invoke: async (command, args) => {
        calls.push([command, Object.keys(args ?? {})]);
        return null;
      },
      listen: async () => () => {},
      emit: async () => {},
    });
    for (const [name, keys] of COMMAND_TABLE) {
      const wrapper = (commands as unknown as Record<string, (...a: unknown[]) => Promise<unknown>>)[camel(name)];
      await wrapper?.(...keys.map((k) => `value of ${k}`));
    }
    expect(calls).toEqual(COMMAND_TABLE.map(([name, keys]) => [name, [...keys]]));
  });

  it("offer the typed events in name order", () => {
    expect(Object.keys(events)).toEqual(["agentEvent", "profileNetworkWaitChanged", "trayIssuesSeen", "trayNavigate"]);
  });
});
