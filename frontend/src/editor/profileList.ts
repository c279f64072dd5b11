import { commands } from "../bindings";
import { errorText } from "../ipc/errors";
import { profilesStore } from "../stores/profiles";

// Fetches the first page of the profile list again after profiles were added or started
// elsewhere (an import, a restart that reopened some); the one place to point at the profiles
// screen's own list fetch.
export async function refreshProfileList(): Promise<void> {
  const store = profilesStore.getState();
  try {
    const r = await commands.listProfiles({ page: 1, limit: Math.max(25, store.items.length), search: null, group_filter: null, status_filter: null });
    if (r.status === "ok") store.setItems(r.data.items, r.data.total);
    else console.warn("Could not refresh the profile list:", errorText(r.error));
  } catch (error) {
    console.warn("Could not refresh the profile list:", error);
  }
}
