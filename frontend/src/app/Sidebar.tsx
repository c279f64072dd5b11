import { useT } from "../i18n";
import { activeRunCount, useRuns } from "../shared/runs";
import { useAgent } from "../features/agent/store";
import { uiStore, useUi, type ScreenId } from "../shared/ui";
import { SignInWidget } from "../features/auth/SignInWidget";
import { SECTIONS } from "./screens";

export function Sidebar() {
  const t = useT();
  const active = useUi((s) => s.activeNav);
  const collapsed = useUi((s) => s.sidebarCollapsed);
  const running = useRuns((s) => activeRunCount(s.runs));
  const agentPending = useAgent((s) => s.pendingRequest !== null);
  const badge = (id: ScreenId, beta: boolean): string | null => {
    if (id === "runs") return running > 0 ? String(running) : null;
    if (id === "agent" && agentPending) return "1";
    return beta ? t("sidebar.beta") : null;
  };
  return (
    <nav className={`sidebar${collapsed ? " collapsed" : ""}`} style={{ width: collapsed ? 64 : 256 }}>
      <div className="brand">
        <img src="./favicon.svg" alt="" width={28} height={28} />
        {!collapsed && <span>{t("common.product_name")}</span>}
      </div>
      {SECTIONS.map((section) => (
        <div className="nav-section" key={section.titleKey}>
          {!collapsed && <div className="nav-section-title">{t(section.titleKey)}</div>}
          {section.screens.map((s) => {
            const b = badge(s.id, s.beta);
            return (
              <button
                key={s.id}
                data-nav={s.id}
                className={`nav-item${active === s.id ? " active" : ""}`}
                aria-current={active === s.id ? "page" : undefined}
                title={t(s.labelKey)}
                onClick={() => uiStore.getState().setActiveNav(s.id)}
              >
                <span className="nav-label">{collapsed ? t(s.labelKey).slice(0, 2) : t(s.labelKey)}</span>
                {b && !collapsed && <span className="badge">{b}</span>}
              </button>
            );
          })}
        </div>
      ))}
      <SignInWidget collapsed={collapsed} />
      <button className="collapse" onClick={() => uiStore.getState().toggleSidebar()}>
        {collapsed ? "»" : `« ${t("sidebar.collapse")}`}
      </button>
    </nav>
  );
}
