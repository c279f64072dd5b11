import { ComingLater } from "../../app/ComingLater";

export function SettingsModal() {
  return <ComingLater titleKey="nav.settings" />;
}
