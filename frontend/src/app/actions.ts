import { commands } from "../bindings";
import { t } from "../i18n";
import { errorText } from "../ipc/errors";
import { uiStore } from "../shared/ui";

// Stops every profile's browser and says how many were closed; reached from the header and the
// command center.
export async function emergencyStop(): Promise<void> {
  const ui = uiStore.getState();
  try {
    const r = await commands.stopAllProfiles();
    if (r.status === "ok") {
      ui.pushToast({ type: "warning", title: { key: "header.emergency_stop_title" }, message: { key: "header.emergency_stop_done", values: { count: r.data } } });
    } else {
      ui.pushToast({ type: "error", title: { key: "header.emergency_stop_failed" }, message: errorText(r.error) });
    }
  } catch (error) {
    ui.pushToast({ type: "error", title: { key: "header.emergency_stop_failed" }, message: errorText(error) });
  }
}
