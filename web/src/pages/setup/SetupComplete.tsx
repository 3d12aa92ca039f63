// The last step of setup: the converter window's size, tried on the real window beside setup, and the
// right-click menu.
import { useEffect, useRef, useState } from "react";
import { invoke, loadStore } from "../../shell/desktop";
import { useLanguage } from "../../shell/i18n";
import { RightClickMenuSettings } from "../right-click/RightClickMenuSettings";
import { useRightClick } from "../right-click/use-right-click";

export const WINDOW_SIZES = [
  { preset: "small-square", title: "Small square", caption: "Recommended", shape: [20, 20] },
  { preset: "original", title: "Wide", caption: "The classic layout", shape: [30, 12] },
  { preset: "square", title: "Large square", caption: "More room for previews", shape: [26, 26] },
] as const;

type OfferedPreset = (typeof WINDOW_SIZES)[number]["preset"];
const OFFERED = new Set<string>(WINDOW_SIZES.map((size) => size.preset));
const offered = (preset: string | undefined): preset is OfferedPreset => preset !== undefined && OFFERED.has(preset);

// Each preview waits for the one before it; a request overtaken by a newer one is skipped, and its
// outcome, if it already ran, is ignored.
function usePreview(selection: string | undefined, retry: number) {
  const [running, setRunning] = useState(false);
  const [failed, setFailed] = useState(false);
  const chain = useRef<Promise<void>>(Promise.resolve());
  const latest = useRef(0);

  useEffect(() => {
    if (!offered(selection)) return;
    const request = ++latest.current;
    setRunning(true);
    setFailed(false);
    chain.current = chain.current.then(async () => {
      if (request !== latest.current) return;
      let ok = true;
      try {
        await invoke("preview_setup_window", { preset: selection });
      } catch {
        ok = false;
      }
      if (request !== latest.current) return;
      setRunning(false);
      setFailed(!ok);
    });
  }, [selection, retry]);

  return { running, failed };
}

function RightClickStatus() {
  const { t } = useLanguage();
  const { status, busy, error, enable } = useRightClick();
  // A note whose button is the hook's enable action.
  const note = (text: string, action: string, link = false) => (
    <p className="text-sm">
      {t(text)}{" "}
      <button type="button" className={link ? "btn btn-link btn-sm" : "btn btn-sm"} disabled={busy} onClick={() => void enable()}>
        {t(action)}
      </button>
    </p>
  );
  if (error) return note("Couldn’t set up the right-click menu.", "Try again", true);
  if (!status) return null;
  if (status.reason === "move_to_applications") {
    return <p className="text-sm">{t("Move Morphelio to your Applications folder first, then try again.")}</p>;
  }
  const off = status.supported && !status.enabled;
  if (off && status.platform === "macos") return note("Allow Morphelio in Finder Extensions to use the right-click menu.", "Open System Settings");
  if (off && status.platform === "linux") return note("Turn on the right-click menu to use Morphelio from Files.", "Turn on");
  if (!status.supported && status.reason !== "development_build") {
    return <p className="text-sm">{t("Right-click converting isn't available on this computer yet.")}</p>;
  }
  return null;
}

export function SetupComplete({ onDone }: { onDone: (closeApp: boolean) => void }) {
  const { t } = useLanguage();
  const [selection, setSelection] = useState<string | undefined>(undefined);
  const chosen = useRef(false);
  const [retry, setRetry] = useState(0);
  const { running, failed } = usePreview(selection, retry);

  useEffect(() => {
    let live = true;
    const fallback = () => live && !chosen.current && setSelection("small-square");
    loadStore("window-state.json", { autoSave: 250 })
      .then((store) => store.get<string>("preset"))
      .then((stored) => {
        if (!live || chosen.current) return;
        setSelection(typeof stored === "string" ? stored : "small-square");
      }, fallback);
    return () => {
      live = false;
    };
  }, []);

  const choose = (preset: string) => {
    chosen.current = true;
    setSelection(preset);
  };

  return (
    <section className="setup-complete flex flex-col gap-4" data-step="complete">
      <header className="flex flex-col gap-1">
        <h1 className="text-xl font-semibold">{t("You’re ready")}</h1>
        <p className="text-sm opacity-70">{t("Choose your window. Try a size to see it beside setup.")}</p>
      </header>
      <div role="radiogroup" aria-label={t("Window size")} className="grid grid-cols-3 gap-2">
        {WINDOW_SIZES.map((size) => {
          const selected = selection === size.preset;
          return (
            <button
              key={size.preset}
              type="button"
              role="radio"
              aria-checked={selected}
              data-preset={size.preset}
              className={`card border p-3 text-left ${selected ? "border-primary" : "border-base-300"}`}
              onClick={() => choose(size.preset)}
            >
              <span aria-hidden="true" className="block rounded-sm border border-current opacity-60" style={{ width: size.shape[0], height: size.shape[1] }} />
              <span className="font-medium">{t(size.title)}</span>
              <span className="text-xs opacity-70">{t(size.caption)}</span>
              {selected && <span aria-hidden="true">✓</span>}
            </button>
          );
        })}
      </div>
      <p className="text-sm" role="status">
        {running ? (
          t("Opening your window…")
        ) : failed ? (
          <>
            {t("Couldn’t preview that window size.")}{" "}
            <button type="button" className="btn btn-link btn-sm" onClick={() => setRetry((count) => count + 1)}>
              {t("Try again")}
            </button>
          </>
        ) : (
          t("You can resize it any time. We’ll remember your choice.")
        )}
      </p>
      <RightClickMenuSettings title="Or just right click any file" />
      <RightClickStatus />
      <button type="button" className="btn btn-primary" disabled={running || failed} onClick={() => onDone(false)}>
        {t("Done")}
      </button>
    </section>
  );
}
