// The worker's two ways to reach the user: a notification (only when the user wants them) and a native
// prompt that answers which button was chosen.
import { invoke } from "../../shell/desktop";

/** The chosen button's index; null when none was (also when the prompt failed). */
export async function prompt(title: string, message: string, buttons: string[]): Promise<number | null> {
  try {
    const answer = await invoke<number | null>("quick_prompt", { title, message, buttons });
    return typeof answer === "number" ? answer : null;
  } catch (failure) {
    console.warn("Could not ask the user:", failure);
    return null;
  }
}

export type Notify = (title: string, body: string, reveal?: string | null) => Promise<void>;

/** Posts when notifications are wanted; the notices of one key (a job's) replace each other on the desktop. */
export function notifier(enabled: boolean, key: string | null = null): Notify {
  return async (title, body, reveal = null) => {
    if (!enabled) return;
    await invoke("quick_notify", { title, body, reveal, key }).catch((failure) => console.warn("Could not post a notification:", failure));
  };
}
