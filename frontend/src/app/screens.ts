import { lazy, type ComponentType, type LazyExoticComponent } from "react";

import type { ScreenId } from "../stores/ui";

export interface ScreenEntry {
  id: ScreenId;
  labelKey: string;
  letter: string | null; // "g" then this letter opens it
  beta: boolean;
}

export const SECTIONS: readonly { titleKey: string; screens: readonly ScreenEntry[] }[] = [
  {
    titleKey: "nav.section_operations",
    screens: [
      { id: "profiles", labelKey: "nav.profiles", letter: "p", beta: false },
      { id: "proxies", labelKey: "nav.proxies", letter: "x", beta: false },
      { id: "runs", labelKey: "nav.runs", letter: "r", beta: false },
    ],
  },
  {
    titleKey: "nav.section_automation",
    screens: [
      { id: "agent", labelKey: "nav.agent", letter: null, beta: true },
      { id: "workflows", labelKey: "nav.scheduler", letter: "w", beta: true },
      { id: "cluster", labelKey: "nav.cluster", letter: "c", beta: true },
      { id: "ai_mcp", labelKey: "nav.ai_mcp", letter: "a", beta: false },
    ],
  },
  {
    titleKey: "nav.section_platform",
    screens: [
      { id: "logs", labelKey: "nav.logs", letter: "l", beta: false },
      { id: "settings", labelKey: "nav.settings", letter: "s", beta: false },
    ],
  },
];

export const ALL_SCREENS: readonly ScreenEntry[] = SECTIONS.flatMap((s) => s.screens);

type Lazy = LazyExoticComponent<ComponentType>;

// The screens outside the entry script load on first use; each script exports one component.
const loaders: Partial<Record<ScreenId, () => Promise<{ default: ComponentType }>>> = {
  runs: () => import("../screens/RunCenter").then((m) => ({ default: m.RunCenter })),
  agent: () => import("../screens/AgentWorkspace").then((m) => ({ default: m.AgentWorkspace })),
  workflows: () => import("../screens/WorkflowStudio").then((m) => ({ default: m.WorkflowStudio })),
  cluster: () => import("../screens/ClusterHub").then((m) => ({ default: m.ClusterHub })),
  ai_mcp: () => import("../screens/AiMcpHub").then((m) => ({ default: m.AiMcpHub })),
  logs: () => import("../screens/SystemLogsView").then((m) => ({ default: m.SystemLogsView })),
  settings: () => import("../screens/SettingsModal").then((m) => ({ default: m.SettingsModal })),
};

export const LAZY_SCREENS: Partial<Record<ScreenId, Lazy>> = Object.fromEntries(
  Object.entries(loaders).map(([id, load]) => [id, lazy(load)]),
);

// Requested once when the page is idle, so that later screen changes are instant.
export function preloadScreens(): void {
  for (const load of Object.values(loaders)) load().catch(() => {});
}
