import { ComingLater } from "../../app/ComingLater";

export function AgentWorkspace() {
  return <ComingLater titleKey="nav.agent" />;
}
