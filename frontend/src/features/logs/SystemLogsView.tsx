import { ComingLater } from "../../app/ComingLater";

export function SystemLogsView() {
  return <ComingLater titleKey="nav.logs" />;
}
