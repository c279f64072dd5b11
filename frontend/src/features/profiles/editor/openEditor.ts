import { commands } from "../../../bindings";
import { errorText } from "../../../ipc/errors";
import { profilesStore } from "../../../shared/profiles";
import { uiStore } from "../../../shared/ui";

// Opens the drawer on a stored profile (by identifier), or empty for a new one.
export async function openProfileEditor(profileId: string | null): Promise<void> {
  const ui = uiStore.getState();
  if (profileId === null) {
    ui.openDrawer("create");
    return;
  }
  const loaded = profilesStore.getState().profiles.find((p) => p.id === profileId);
  if (loaded) {
    ui.openDrawer("edit", loaded);
    return;
  }
  const r = await commands.getProfile(profileId);
  if (r.status === "ok") ui.openDrawer("edit", r.data);
  else ui.pushToast({ type: "error", title: { key: "editor.open_failed" }, message: errorText(r.error) });
}
