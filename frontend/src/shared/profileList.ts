import { errorText } from "../ipc/errors";
import { profilesStore } from "./profiles";

// Fetches the first page of the profile list again after profiles were added or started
// elsewhere (an import, a restart that reopened some); the one place to point at the profiles
// screen's own list fetch.
export async function refreshProfileList(): Promise<void> {
  try {
    await profilesStore.getState().fetchProfiles();
  } catch (error) {
    console.warn("Could not refresh the profile list:", errorText(error));
  }
}
