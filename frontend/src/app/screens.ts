import { createElement, type ComponentType } from "react";

import type { ScreenId } from "../shared/ui";
import { onDemand } from "../ui/onDemand";
import { restartDeps } from "./updateWiring";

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

// The screens outside the entry script load on first use; each script exports one component.
// The profiles hub is the first screen and stays in the entry script.
const loaders: Partial<Record<ScreenId, () => Promise<ComponentType>>> = {
  proxies: () => import("../features/proxies/Proxies").then((m) => m.Proxies),
  runs: () => import("../features/runs/RunCenter").then((m) => m.RunCenter),
  // The agent's workspace shows the AI hub's provider form until a provider is enabled.
  agent: () =>
    Promise.all([import("../features/agent/AgentWorkspace"), import("../features/ai/ProviderSetup")]).then(([agent, ai]) => {
      const ProviderSetup = ai.ProviderSetup;
      return function Agent() {
        return createElement(agent.AgentWorkspace, { ProviderSetup });
      };
    }),
  workflows: () => import("../features/workflows/WorkflowStudio").then((m) => m.WorkflowStudio),
  cluster: () => import("../features/cluster/ClusterHub").then((m) => m.ClusterHub),
  ai_mcp: () => import("../features/ai/AiMcpHub").then((m) => m.AiMcpHub),
  logs: () => import("../features/logs/SystemLogsView").then((m) => m.SystemLogsView),
  // The settings screen shows the updater's tab, handed in here.
  settings: () =>
    Promise.all([import("../features/settings/SettingsModal"), import("../features/update/UpdatesTab")]).then(([settings, update]) => {
      const updates = createElement(update.UpdatesTab, { deps: restartDeps });
      return function Settings() {
        return createElement(settings.SettingsModal, { updates });
      };
    }),
};

export const LAZY_SCREENS: Partial<Record<ScreenId, ComponentType>> = Object.fromEntries(
  Object.entries(loaders).map(([id, load]) => [id, onDemand(load)]),
);
