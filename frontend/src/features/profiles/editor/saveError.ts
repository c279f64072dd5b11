// A failed save in the words of the form: which tab and field it concerns, and the text shown
// there. Texts only the back end's argument reader writes, or the bridge's own, are replaced by
// what they mean for the user; the raw text goes to the log.

import { t } from "../../../i18n";
import { errorText } from "../../../ipc/errors";

export type SaveField = "name" | "start_url" | "proxy" | null;
export interface SaveError {
  tab: "general" | "proxy" | null;
  field: SaveField;
  text: string;
}

const READER = /^invalid args `[^`]*` for command `[^`]*`: /;
const NO_BRIDGE = /connection to Brindlecrest (?:was closed|is closed|was lost)|bridge to Brindlecrest is not connected/i;

export function saveErrorOf(error: unknown): SaveError {
  const raw = errorText(error);
  if (READER.test(raw)) {
    console.error("The back end could not read the profile request:", raw);
    return { tab: null, field: null, text: t("editor.save_unreadable") };
  }
  if (error instanceof Error && NO_BRIDGE.test(raw)) {
    console.error("The profile could not be saved:", raw);
    return { tab: null, field: null, text: t("editor.save_offline") };
  }
  if (/^(?:invalid |unsupported )?proxy/i.test(raw)) return { tab: "proxy", field: "proxy", text: raw };
  if (/profile name|a profile named/i.test(raw)) return { tab: "general", field: "name", text: raw };
  if (/start url/i.test(raw)) return { tab: "general", field: "start_url", text: raw };
  return { tab: null, field: null, text: raw };
}
