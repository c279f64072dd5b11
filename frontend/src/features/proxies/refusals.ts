// The words for a proxy text that was refused, naming what was written.

import { t } from "../../i18n";
import type { ListRefusal } from "../../shared/proxyText";

export function refusalText(reason: ListRefusal, detail?: string): string {
  switch (reason) {
    case "socks4":
      return t("proxies.socks4_refused");
    case "scheme":
      return t("proxies.scheme_refused", { scheme: detail ?? "" });
    case "port":
      return t("proxies.port_refused", { port: detail ?? "" });
    case "host":
      return t("proxies.host_refused", { host: detail ?? "" });
    case "unreadable":
      return t("proxies.line_unreadable");
  }
}
