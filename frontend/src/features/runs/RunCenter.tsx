import { ComingLater } from "../../app/ComingLater";

export function RunCenter() {
  return <ComingLater titleKey="nav.runs" />;
}
