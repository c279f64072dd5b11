import { ComingLater } from "../../app/ComingLater";

export function WorkflowStudio() {
  return <ComingLater titleKey="nav.scheduler" />;
}
