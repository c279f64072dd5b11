import { ComingLater } from "../app/ComingLater";

export function Proxies() {
  return <ComingLater titleKey="nav.proxies" />;
}
