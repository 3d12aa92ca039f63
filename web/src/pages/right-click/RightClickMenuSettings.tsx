// The user's choices for the right-click menu: which actions it shows and whether conversions end with a
// notification. Each change is saved at once.
import { useEffect, useState } from "react";
import { invoke, loadStore, type Json } from "../../shell/desktop";
import { useLanguage } from "../../shell/i18n";
import { ensureRightClickMenu, normaliseVisibility, RIGHT_CLICK_VISIBILITY_DEFAULTS, type RightClickVisibility } from "./menu";
import { useMenuLabels } from "./use-right-click";

const ACTIONS: Array<[keyof RightClickVisibility, string]> = [
  ["convert", "Convert"],
  ["compress", "Compress"],
  ["trim", "Trim"],
  ["crop", "Crop"],
];

const notificationsOn = (stored: unknown) => stored === true || (!!stored && typeof stored === "object" && (stored as { value?: unknown }).value === true);

export function RightClickMenuSettings({ title = "Right-click menu" }: { title?: string }) {
  const { t } = useLanguage();
  const labels = useMenuLabels();
  const [visibility, setVisibility] = useState<RightClickVisibility>(RIGHT_CLICK_VISIBILITY_DEFAULTS);
  const [notifications, setNotifications] = useState(false);
  const [failed, setFailed] = useState(false);

  useEffect(() => {
    let live = true;
    loadStore("settings.json")
      .then(async (store) => {
        const [shown, notify] = await Promise.all([store.get("right_click_visibility"), store.get("right_click_notifications")]);
        if (!live) return;
        setVisibility(normaliseVisibility(shown));
        setNotifications(notificationsOn(notify));
      })
      .catch(() => live && setFailed(true));
    return () => {
      live = false;
    };
  }, []);

  const save = async (key: string, value: Json) => {
    const store = await loadStore("settings.json");
    await store.set(key, value);
    await store.save();
    await ensureRightClickMenu(labels).catch((failure) => console.error("Could not update the right-click menu:", failure));
  };

  const toggleAction = (key: keyof RightClickVisibility, on: boolean) => {
    const next = { ...visibility, [key]: on };
    setVisibility(next);
    save("right_click_visibility", { ...next }).catch((failure) => console.error("Could not save menu preferences:", failure));
  };

  const toggleNotifications = (on: boolean) => {
    setNotifications(on);
    save("right_click_notifications", { value: on }).catch((failure) => console.error("Could not save menu preferences:", failure));
    if (on) {
      invoke("request_notification_permission").catch((failure) => console.error("Could not ask for notifications:", failure));
    }
  };

  return (
    <section className="right-click-settings flex flex-col gap-2 text-left" aria-label={t(title)}>
      <h2 className="text-base font-semibold">{t(title)}</h2>
      {failed && <p className="text-sm text-error">{t("Couldn’t load menu preferences.")}</p>}
      {ACTIONS.map(([key, label]) => (
        <label key={key} className="flex items-center gap-2 text-sm">
          <input type="checkbox" className="checkbox checkbox-sm" checked={visibility[key]} onChange={(event) => toggleAction(key, event.target.checked)} />
          {t(label)}
        </label>
      ))}
      <label className="flex items-center gap-2 text-sm">
        <input type="checkbox" className="checkbox checkbox-sm" checked={notifications} onChange={(event) => toggleNotifications(event.target.checked)} />
        {t("Show conversion notifications")}
      </label>
    </section>
  );
}
