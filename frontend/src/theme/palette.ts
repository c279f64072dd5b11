// The base palette the colour choices start from: the light block, and the dark block that
// overrides it. Status colours and the rest of the tokens live in the style sheet.

export type Theme = "light" | "dark";

export const LIGHT: Readonly<Record<string, string>> = {
  "--color-bg-canvas": "#f8fafc",
  "--color-bg-canvas-subtle": "#f1f5f9",
  "--color-bg-surface-1": "#ffffff",
  "--color-bg-surface-2": "#f1f5f9",
  "--color-bg-surface-3": "#e2e8f0",
  "--color-bg-surface-card": "#ffffff",
  "--color-bg-surface-card-hover": "#f8fafc",
  "--color-bg-surface-elevated": "#ffffff",
  "--color-bg-surface-flyout": "#ffffff",
  "--color-bg-island": "rgba(255, 255, 255, 0.94)",
  "--color-fg-primary": "#0f172a",
  "--color-fg-secondary": "#475569",
  "--color-fg-tertiary": "#5f6f85",
  "--color-fg-disabled": "#94a3b8",
  "--color-fg-on-accent": "#ffffff",
  "--color-stroke-accessible": "#64748b",
  "--color-stroke-decorative": "#e2e8f0",
  "--color-stroke-subtle": "#f1f5f9",
  "--color-stroke-card": "#e2e8f0",
  "--color-stroke-focus": "#0f6cbd",
  "--color-focus-ring": "#0f6cbd",
  "--color-accent": "#0f6cbd",
  "--color-accent-hover": "#0d5ca0",
  "--color-accent-pressed": "#0b4c85",
  "--color-accent-subtle": "rgba(15, 108, 189, 0.08)",
  "--color-accent-subtle-border": "rgba(15, 108, 189, 0.25)",
  "--color-accent-tint": "#0f6cbd",
  "--color-brand-cyan": "#007882",
  "--color-brand-cyan-hover": "#006068",
  "--color-brand-cyan-subtle": "rgba(0, 120, 130, 0.1)",
  "--color-scrollbar-track": "#f1f5f9",
  "--color-scrollbar-thumb": "#cbd5e1",
  "--color-scrollbar-thumb-hover": "#94a3b8",
};

export const DARK_BLOCK: Readonly<Record<string, string>> = {
  "--color-bg-canvas": "#0d0d0d",
  "--color-bg-canvas-subtle": "#121212",
  "--color-bg-surface-1": "#181818",
  "--color-bg-surface-2": "#222222",
  "--color-bg-surface-3": "#2d2e32",
  "--color-bg-surface-card": "#1c1b1b",
  "--color-bg-surface-card-hover": "#262525",
  "--color-bg-surface-elevated": "#222222",
  "--color-bg-surface-flyout": "#1c1b1b",
  "--color-bg-island": "rgba(26, 26, 26, 0.92)",
  "--color-fg-primary": "#ffffff",
  "--color-fg-secondary": "#b3b3b3",
  "--color-fg-tertiary": "#8c8c8c",
  "--color-fg-disabled": "#5c5c5c",
  "--color-stroke-accessible": "#757575",
  "--color-stroke-decorative": "#2d2e32",
  "--color-stroke-subtle": "#222222",
  "--color-stroke-card": "#2d2e32",
  "--color-stroke-focus": "#479ef5",
  "--color-focus-ring": "#479ef5",
  "--color-accent-hover": "#115ea3",
  "--color-accent-pressed": "#0c3b5e",
  "--color-accent-subtle": "rgba(15, 108, 189, 0.15)",
  "--color-accent-subtle-border": "rgba(15, 108, 189, 0.4)",
  "--color-accent-tint": "#479ef5",
  "--color-brand-cyan": "#00f2ff",
  "--color-brand-cyan-hover": "#00dbe7",
  "--color-brand-cyan-subtle": "rgba(0, 242, 255, 0.12)",
  "--color-scrollbar-track": "#0d0d0d",
  "--color-scrollbar-thumb": "#2d2e32",
  "--color-scrollbar-thumb-hover": "#479ef5",
};

export const DARK: Readonly<Record<string, string>> = { ...LIGHT, ...DARK_BLOCK };

export function basePalette(theme: Theme): Readonly<Record<string, string>> {
  return theme === "dark" ? DARK : LIGHT;
}

function block(selector: string, vars: Readonly<Record<string, string>>): string {
  return `${selector} {\n${Object.entries(vars)
    .map(([k, v]) => `  ${k}: ${v};`)
    .join("\n")}\n}\n`;
}

// The palette as style text.
export const PALETTE_CSS = block(":root, :root.light", LIGHT) + block(":root.dark", DARK_BLOCK);
