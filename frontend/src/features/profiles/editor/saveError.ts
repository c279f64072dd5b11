// A failed save in the words of the form: which tab and field it concerns, and the text shown
// there. A call the back end could not read, or one the bridge could not carry, is replaced by
// what it means for the user; the raw text goes to the log.

import { t } from "../../../i18n";
import { BridgeUnreachable, errorField, errorReason, errorText } from "../../../ipc/errors";

export type SaveField = "name" | "start_url" | "proxy" | null;
export interface SaveError {
  tab: "general" | "proxy" | null;
  field: SaveField;
  text: string;
}

export function saveErrorOf(error: unknown): SaveError {
  const raw = errorText(error);
  if (errorReason(error) === "unreadable_arguments") {
    console.error("The back end could not read the profile request:", raw);
    return { tab: null, field: null, text: t("editor.save_unreadable") };
  }
  if (error instanceof BridgeUnreachable) {
    console.error("The profile could not be saved:", raw);
    return { tab: null, field: null, text: t("editor.save_offline") };
  }
  switch (errorField(error)) {
    case "proxy":
      return { tab: "proxy", field: "proxy", text: raw };
    case "name":
      return { tab: "general", field: "name", text: raw };
    case "start_url":
      return { tab: "general", field: "start_url", text: raw };
    default:
      return { tab: null, field: null, text: raw };
  }
}
