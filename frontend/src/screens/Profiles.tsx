import { ComingLater } from "../app/ComingLater";

export function Profiles() {
  return <ComingLater titleKey="nav.profiles" />;
}
