import type { ProfileDto } from "../bindings";

// A stored profile as list_profiles returns it, for the unit tests.
export function profileFixture(over: Partial<ProfileDto> = {}): ProfileDto {
  return {
    id: "p1",
    name: "shop",
    group_name: "",
    notes: null,
    os_platform: null,
    chrome_version: null,
    screen_resolution: null,
    user_agent: null,
    proxy: null,
    execution_policy: null,
    tags: [],
    active_snapshot_id: "",
    status: "IDLE",
    created_at: 0,
    updated_at: 0,
    ...over,
  };
}
