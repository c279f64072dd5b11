import { describe, expect, it } from "vitest";

import { FrameTransport } from "./bridge";

describe("the frame transport", () => {
  it("matches replies to calls by id, hands events to listeners, and fails every open call on close", async () => {
    const sent: { id: number; cmd: string; args: unknown }[] = [];
    const t = new FrameTransport("headless", (frame) => sent.push(JSON.parse(frame)));
    const a = t.invoke("get_profile", { profileId: "a" });
    const b = t.invoke("stop_profile", { profileId: "b" });
    const c = t.invoke("stop_all_profiles");
    expect(sent.map((f) => [f.cmd, f.args])).toEqual([
      ["get_profile", { profileId: "a" }],
      ["stop_profile", { profileId: "b" }],
      ["stop_all_profiles", {}],
    ]);
    t.receive(JSON.stringify({ kind: "reply", id: sent[1]?.id, ok: false, error: { code: "NotFound", details: "b" } }));
    t.receive(JSON.stringify({ kind: "reply", id: sent[0]?.id, ok: true, data: { id: "a" } }));
    await expect(a).resolves.toEqual({ id: "a" });
    await expect(b).rejects.toEqual({ code: "NotFound", details: "b" });

    const seen: unknown[] = [];
    const unlisten = await t.listen("profile:status-changed", (e) => seen.push(e.payload));
    t.receive(JSON.stringify({ kind: "event", event: "profile:status-changed", payload: { profile_id: "a", status: "IDLE" } }));
    unlisten();
    t.receive(JSON.stringify({ kind: "event", event: "profile:status-changed", payload: { profile_id: "b", status: "IDLE" } }));
    t.receive("not json");
    expect(seen).toEqual([{ profile_id: "a", status: "IDLE" }]);

    t.close("The connection to Brindlecrest was closed");
    await expect(c).rejects.toThrow("The connection to Brindlecrest was closed");
    await expect(t.invoke("get_profile", {})).rejects.toBeInstanceOf(Error);
  });
});
