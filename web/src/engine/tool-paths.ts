// The program the user chose for an outside tool in the settings, or "" for the detected one. Read once per
// conversion: a batch's files all run with the path that stood when the batch began.
import { openedStore } from "../shell/desktop";
import { oncePerConversion } from "./active-conversion";

export function readToolPathSetting(key: string): Promise<string> {
  return oncePerConversion(`tool-path:${key}`, async () => {
    const store = await openedStore("settings.json");
    const stored = await store.get<{ value?: unknown }>(key);
    const value = stored && typeof stored === "object" ? stored.value : undefined;
    return typeof value === "string" ? value : "";
  });
}
