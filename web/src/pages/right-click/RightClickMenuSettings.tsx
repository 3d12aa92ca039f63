// The user's choices for the right-click menu: which actions it shows and whether conversions end with a
// notification, each saved at once, with a preview of the menu as the file manager would show it.
import { useEffect, useRef, useState } from "react";
import { invoke, loadStore, type Json, type Store } from "../../shell/desktop";
import { useLanguage } from "../../shell/i18n";
import { SETTINGS_FILE } from "../../shell/settings";
import {
  ensureRightClickMenu,
  menuFor,
  normaliseVisibility,
  notificationsOn,
  RIGHT_CLICK_NOTIFICATIONS_KEY,
  RIGHT_CLICK_VISIBILITY_DEFAULTS,
  RIGHT_CLICK_VISIBILITY_KEY,
  type MenuLabels,
  type RightClickMenu,
  type RightClickVisibility,
} from "./menu";
import { useMenuLabels } from "./use-right-click";

const ACTIONS: Array<[keyof RightClickVisibility, keyof MenuLabels]> = [
  ["convert", "convertTo"],
  ["compress", "compress"],
  ["trim", "trim"],
  ["crop", "crop"],
];
const UPDATE_FAILED = "Couldn’t update the right-click menu. Please try again.";
const PREVIEW_SOURCE = "mp4";

// Up to four targets of the preview's sample format: its popular ones first, then the others.
function previewTargets(menu: RightClickMenu | null): string[] {
  if (!menu) return [];
  const all = [...(menu.popular[PREVIEW_SOURCE] ?? []), ...(menu.targets[PREVIEW_SOURCE] ?? []).map(([to]) => to)];
  return [...new Set(all)].slice(0, 4).map((format) => format.toUpperCase());
}

function MenuPreview({ visibility, labels, menu }: { visibility: RightClickVisibility; labels: MenuLabels; menu: RightClickMenu | null }) {
  const { t } = useLanguage();
  const [open, setOpen] = useState(false);
  const shown = ACTIONS.filter(([key]) => visibility[key]);
  return (
    <figure className="right-click-preview flex flex-col gap-1" aria-label={t("Right-click menu preview")}>
      <figcaption className="text-sm font-medium">{t("Right-click menu preview")}</figcaption>
      <ul className="menu menu-sm rounded-box border border-base-300" role="menu">
        {shown.length === 0 && <li className="text-sm opacity-70">{t("No menu actions selected")}</li>}
        {shown.map(([key, label]) => (
          <li
            key={key}
            role="menuitem"
            data-action={key}
            onMouseEnter={() => key === "convert" && setOpen(true)}
            onMouseLeave={() => key === "convert" && setOpen(false)}
          >
            <span className="flex items-center gap-2">
              <img src="/app-icon.png" width={16} height={16} alt="" />
              {labels[label]}
              {key === "convert" && <span aria-hidden="true">›</span>}
            </span>
            {key === "convert" && open && (
              <ul className="right-click-submenu" role="menu">
                {previewTargets(menu).map((format) => (
                  <li key={format} role="menuitem">
                    {format}
                  </li>
                ))}
                <li role="separator" className="divider my-0" />
                <li role="menuitem">{labels.open}</li>
              </ul>
            )}
          </li>
        ))}
      </ul>
      <p className="text-xs opacity-70">{t("Preview · Available actions depend on the selected file.")}</p>
    </figure>
  );
}

export function RightClickMenuSettings({ title = "Right-click menu" }: { title?: string }) {
  const { t } = useLanguage();
  const labels = useMenuLabels();
  const [visibility, setVisibility] = useState<RightClickVisibility>(RIGHT_CLICK_VISIBILITY_DEFAULTS);
  const [notifications, setNotifications] = useState(false);
  const [loaded, setLoaded] = useState(false);
  const [saving, setSaving] = useState(false);
  const [message, setMessage] = useState("");
  const [preview, setPreview] = useState<RightClickMenu | null>(null);
  const store = useRef<Store | null>(null);

  useEffect(() => {
    let live = true;
    const unlisten: Array<() => void> = [];
    loadStore(SETTINGS_FILE)
      .then(async (opened) => {
        const [shown, notify] = await Promise.all([opened.get(RIGHT_CLICK_VISIBILITY_KEY), opened.get(RIGHT_CLICK_NOTIFICATIONS_KEY)]);
        if (!live) return;
        store.current = opened;
        setVisibility(normaliseVisibility(shown));
        setNotifications(notificationsOn(notify));
        setLoaded(true);
        unlisten.push(opened.onKeyChange(RIGHT_CLICK_VISIBILITY_KEY, (value) => live && setVisibility(normaliseVisibility(value))));
        unlisten.push(opened.onKeyChange(RIGHT_CLICK_NOTIFICATIONS_KEY, (value) => live && setNotifications(notificationsOn(value))));
      })
      .catch(() => live && setMessage("Couldn’t load menu preferences."));
    return () => {
      live = false;
      unlisten.forEach((stop) => stop());
    };
  }, []);

  useEffect(() => {
    let live = true;
    menuFor(labels, true)
      .then((menu) => live && setPreview(menu))
      .catch((failure) => console.error("Could not build the menu preview:", failure));
    return () => {
      live = false;
    };
  }, [labels]);

  const write = async (key: string, value: Json) => {
    const opened = store.current ?? (await loadStore(SETTINGS_FILE));
    await opened.set(key, value);
    await opened.save();
  };

  const toggleAction = async (key: keyof RightClickVisibility, on: boolean) => {
    const next = { ...visibility, [key]: on };
    setVisibility(next);
    setSaving(true);
    setMessage("");
    try {
      await write(RIGHT_CLICK_VISIBILITY_KEY, { ...next });
      await ensureRightClickMenu(labels);
    } catch (failure) {
      console.error("Could not update the right-click menu:", failure);
      setMessage(UPDATE_FAILED);
    } finally {
      setSaving(false);
    }
  };

  const toggleNotifications = async (on: boolean) => {
    const before = notifications;
    setNotifications(on);
    setSaving(true);
    setMessage("");
    try {
      await write(RIGHT_CLICK_NOTIFICATIONS_KEY, { value: on });
      if (on) invoke("request_notification_permission").catch((failure) => console.error("Could not ask for notifications:", failure));
    } catch (failure) {
      console.error("Could not save menu preferences:", failure);
      setNotifications(before);
      setMessage(UPDATE_FAILED);
      // The document may hold the new value although it was not saved; it goes back too.
      await store.current?.set(RIGHT_CLICK_NOTIFICATIONS_KEY, { value: before }).catch(() => {});
    } finally {
      setSaving(false);
    }
  };

  const disabled = !loaded || saving;
  return (
    <section className="right-click-settings flex flex-col gap-2 text-left" aria-label={t(title)}>
      <h2 className="text-base font-semibold">{t(title)}</h2>
      <fieldset className="flex flex-col gap-1" disabled={disabled}>
        <legend className="text-sm font-medium">{t("Show in the menu")}</legend>
        {ACTIONS.map(([key, label]) => (
          <label key={key} className="flex items-center gap-2 text-sm">
            <input
              type="checkbox"
              className="checkbox checkbox-sm"
              data-action={key}
              checked={visibility[key]}
              onChange={(event) => void toggleAction(key, event.target.checked)}
            />
            {labels[label]}
          </label>
        ))}
      </fieldset>
      <label className="flex items-center gap-2 text-sm">
        <input
          type="checkbox"
          className="checkbox checkbox-sm"
          data-setting="notifications"
          disabled={disabled}
          checked={notifications}
          onChange={(event) => void toggleNotifications(event.target.checked)}
        />
        {t("Show conversion notifications")}
      </label>
      {message && (
        <p className="text-sm text-error" role="alert">
          {t(message)}
        </p>
      )}
      <MenuPreview visibility={visibility} labels={labels} menu={preview} />
    </section>
  );
}
