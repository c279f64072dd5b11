import { beforeAll, describe, expect, it } from "vitest";

import { setLang } from "../../i18n";
import { installTransport } from "../../ipc/bridge";
import type { ProfileStatus } from "../../bindings";
import { profilesStore } from "../../shared/profiles";
import { uiStore } from "../../shared/ui";
import { profileFixture } from "../../testing/profile";
import { batchStop, progressStore } from "./ProfilesActions";

// A back end that knows each profile's status, stops running ones after a tick and refuses one.
function backEnd(statuses: Record<string, ProfileStatus>, refuse: string) {
  const calls: string[] = [];
  let inFlight = 0;
  let overlapped = false;
  installTransport({
    kind: "mock",
    listen: async () => () => {},
    emit: async () => {},
    invoke: async (command, args) => {
      const id = String((args as { profileId?: string } | undefined)?.profileId);
      calls.push(`${command} ${id}`);
      if (command === "get_profile") return profileFixture({ id, name: id, status: statuses[id] ?? "IDLE" });
      if (command !== "stop_profile") throw { code: "Internal", details: `unexpected ${command}` };
      overlapped ||= inFlight > 0;
      inFlight++;
      await new Promise((r) => setTimeout(r, 1));
      inFlight--;
      if (id === refuse) throw { code: "Internal", details: `Failed to stop profile ${id}: snapshot failed` };
      return null;
    },
  });
  return { calls, overlapped: () => overlapped };
}

describe("batch stop", () => {
  beforeAll(() => setLang("en"));

  it("stops the running ones one after the other, skips those that do not run, and sums up what happened", async () => {
    // a, b, c are on the loaded page; d and e were selected on another page.
    profilesStore.setState({
      profiles: [
        profileFixture({ id: "a", name: "a", status: "RUNNING_CHROMIUM" }),
        profileFixture({ id: "b", name: "b", status: "IDLE" }),
        profileFixture({ id: "c", name: "c", status: "RUNNING_CHROMIUM" }),
      ],
    });
    const b = backEnd({ d: "IDLE", e: "RUNNING_CHROMIUM" }, "c");
    const toasts = uiStore.getState().toasts.length;

    await batchStop(["a", "b", "c", "d", "e"]);

    expect(b.calls.filter((c) => c.startsWith("stop_profile"))).toEqual(["stop_profile a", "stop_profile c", "stop_profile e"]);
    expect(b.overlapped()).toBe(false);
    const items = progressStore.getState().items.map((i) => [i.id, i.state, i.detail]);
    expect(items).toEqual([
      ["a", "done", null],
      ["b", "skipped", "Not running"],
      ["c", "failed", "Failed to stop profile c: snapshot failed"],
      ["d", "skipped", "Not running"],
      ["e", "done", null],
    ]);
    expect(progressStore.getState().summary).toBe("Stopped 2 active profile session(s), 1 failed.");
    const last = uiStore.getState().toasts.slice(toasts);
    expect(last.map((t) => [t.type, t.message])).toEqual([["warning", "Stopped 2 active profile session(s), 1 failed."]]);
  });

  it("claims nothing stopped when nothing ran", async () => {
    profilesStore.setState({ profiles: [profileFixture({ id: "a", name: "a", status: "IDLE" })] });
    const b = backEnd({}, "");
    const toasts = uiStore.getState().toasts.length;
    await batchStop(["a"]);
    expect(b.calls).toEqual([]);
    expect(progressStore.getState().summary).toBe("Stopped 0 active profile session(s).");
    expect(uiStore.getState().toasts.length).toBe(toasts);
  });
});
