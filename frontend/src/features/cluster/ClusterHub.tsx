import { ComingLater } from "../../app/ComingLater";

export function ClusterHub() {
  return <ComingLater titleKey="nav.cluster" />;
}
