import { useState, type MouseEvent } from "react";

import { commands } from "../../bindings";
import { useT } from "../../i18n";
import { errorText } from "../../ipc/errors";
import { SCALES, appearanceStore, themeChangeFrom, useAppearance, type Corners, type ThemeMode } from "../../shared/appearance";
import { uiStore } from "../../shared/ui";
import { DEFAULT_HUE, HARMONIES, PRESETS, combosEqual, computeOverrides, suggestions, type ColorCombo } from "../../theme/combos";
import { gamutMap, toHex } from "../../theme/color";
import { basePalette } from "../../theme/palette";

const MODES: readonly ThemeMode[] = ["system", "light", "dark"];
const CORNERS: readonly Corners[] = ["sharp", "default", "rounded"];
const hueColor = (h: number, c = 0.16) => toHex(gamutMap({ l: 0.66, c, h }));

// A combination previewed in the current theme and contrast: its accent on its canvas.
function Swatch({ combo }: { combo: ColorCombo | null }) {
  const theme = useAppearance((s) => s.theme);
  const contrast = useAppearance((s) => s.contrast);
  const values = { ...basePalette(theme), ...computeOverrides(combo, theme, contrast) };
  return (
    <span className="swatch" style={{ background: values["--color-bg-canvas"] }} aria-hidden>
      <span style={{ background: values["--color-accent"] }} />
      <span style={{ background: values["--color-bg-surface-card"], borderColor: values["--color-stroke-card"] }} />
    </span>
  );
}

export function AppearanceTab() {
  const t = useT();
  const a = useAppearance((s) => s);
  const [hue, setHue] = useState(() => Math.round(a.combo?.primary ?? DEFAULT_HUE));
  const [vivid, setVivid] = useState(() => a.combo?.vividness ?? 1);
  const [tint, setTint] = useState(() => !(a.combo && a.combo.neutral === null));
  const store = appearanceStore.getState();

  const pickMode = (mode: ThemeMode, e: MouseEvent<HTMLButtonElement>) => {
    const r = e.currentTarget.getBoundingClientRect();
    themeChangeFrom(r.left + r.width / 2, r.top + r.height / 2);
    store.setMode(mode);
  };
  const pickScale = async (scale: number) => {
    // The store keeps the old size when the window refuses; the reason is kept here to show it.
    let refusal: unknown = null;
    const ok = await store.setScale(scale, async (factor) => {
      try {
        const r = await commands.setUiZoom(factor);
        if (r.status === "error") refusal = r.error;
        return r.status === "ok";
      } catch (e) {
        refusal = e;
        return false;
      }
    });
    if (!ok) uiStore.getState().pushToast({ type: "error", title: { key: "common.error" }, ...(refusal !== null ? { message: errorText(refusal) } : {}) });
  };
  const noEnter = (e: React.KeyboardEvent) => {
    if (e.key === "Enter") e.preventDefault();
  };

  return (
    <div className="settings-tab" data-testid="settings-appearance">
      <section className="card">
        <h3>{t("appearance.mode")}</h3>
        <div className="segmented">
          {MODES.map((m) => (
            <button key={m} aria-pressed={a.mode === m} onClick={(e) => pickMode(m, e)}>
              {t(`appearance.mode_${m}`)}
            </button>
          ))}
        </div>
        <h3>{t("appearance.contrast")}</h3>
        <div className="segmented">
          {(["default", "high"] as const).map((c) => (
            <button key={c} aria-pressed={a.contrast === c} onClick={() => store.setContrast(c)}>
              {t(`appearance.contrast_${c}`)}
            </button>
          ))}
        </div>
        <h3>{t("appearance.corners")}</h3>
        <div className="segmented">
          {CORNERS.map((c) => (
            <button key={c} aria-pressed={a.corners === c} onClick={() => store.setCorners(c)}>
              {t(`appearance.corners_${c}`)}
            </button>
          ))}
        </div>
        <h3>{t("appearance.scale")}</h3>
        <div className="segmented">
          {SCALES.map((s) => (
            <button key={s} aria-pressed={a.scale === s} onClick={() => void pickScale(s)}>
              {Math.round(s * 100)}%
            </button>
          ))}
        </div>
      </section>
      <section className="card">
        <h3>{t("appearance.combos")}</h3>
        <div className="swatches">
          {PRESETS.map((p) => (
            <button key={p.id} className="swatch-button" aria-pressed={combosEqual(p.combo, a.combo)} onClick={() => store.setCombo(p.combo)}>
              <Swatch combo={p.combo} />
              <span>{t(`appearance.preset_${p.id}`)}</span>
              <small className="muted">{t(`appearance.harmony_${p.harmony}`)}</small>
            </button>
          ))}
        </div>
        <button disabled={a.combo === null} onClick={() => store.setCombo(null)}>
          {t("appearance.reset")}
        </button>
      </section>
      <section className="card">
        <h3>{t("appearance.build")}</h3>
        <label className="field">
          <span>
            {t("appearance.base_color")} {hue}°
          </span>
          <input
            type="range"
            min={0}
            max={359}
            step={1}
            value={hue}
            onKeyDown={noEnter}
            onChange={(e) => setHue(Number(e.target.value))}
            style={{ background: `linear-gradient(to right, ${Array.from({ length: 13 }, (_, i) => hueColor(i * 30)).join(", ")})`, accentColor: hueColor(hue, 0.16 * vivid) }}
          />
        </label>
        <label className="field">
          <span>
            {t("appearance.vividness")} {Math.round(vivid * 100)}%
          </span>
          <input
            type="range"
            min={0.2}
            max={1}
            step={0.05}
            value={vivid}
            onKeyDown={noEnter}
            onChange={(e) => setVivid(Number(e.target.value))}
            style={{ background: `linear-gradient(to right, ${hueColor(hue, 0.16 * 0.2)}, ${hueColor(hue)})`, accentColor: hueColor(hue, 0.16 * vivid) }}
          />
        </label>
        <label className="switch">
          <input type="checkbox" checked={tint} onChange={(e) => setTint(e.target.checked)} />
          <span>{t("appearance.tint")}</span>
        </label>
        <h3>{t("appearance.suggested")}</h3>
        <div className="swatches">
          {suggestions(hue, vivid, tint).map((s) => {
            const h = HARMONIES.find((x) => x.kind === s.kind);
            return (
              <button key={s.kind} className="swatch-button" aria-pressed={combosEqual(s.combo, a.combo)} onClick={() => store.setCombo(s.combo)}>
                <Swatch combo={s.combo} />
                <span>{t(`appearance.harmony_${s.kind}`)}</span>
                <small className="muted">{t(`appearance.harmony_${h?.kind ?? s.kind}_hint`)}</small>
              </button>
            );
          })}
        </div>
      </section>
    </div>
  );
}
