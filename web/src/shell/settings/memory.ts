// The largest file the web side reads into memory. The desktop platforms that have the native layers
// allow more than an unknown one; a plain browser page has no native side to fall back on.
import { isDesktopPlatform } from "../../planner";
import { isDesktop, loadStore, platform } from "../desktop";

export const MAX_IN_MEMORY_STORE_KEY = "max_in_memory_file_size_mb";
// For code that cannot wait for an asynchronous answer.
export const SYNC_FALLBACK_MB = 100;

const DESKTOP_PLATFORM_MB = 500;
const BROWSER_MB = 500;
const BYTES_PER_MB = 1024 * 1024;

let platformDefault: Promise<number> | undefined;

// Worked out once per page.
export function getDefaultMaxInMemoryFileSizeMB(): Promise<number> {
  platformDefault ??= Promise.resolve().then(() => {
    if (!isDesktop()) return BROWSER_MB;
    try {
      return isDesktopPlatform(platform()) ? DESKTOP_PLATFORM_MB : SYNC_FALLBACK_MB;
    } catch (failure) {
      console.warn("Could not detect platform, using conservative default:", failure);
      return SYNC_FALLBACK_MB;
    }
  });
  return platformDefault;
}

export async function getMaxInMemoryFileSizeMB(): Promise<number> {
  const fallback = await getDefaultMaxInMemoryFileSizeMB();
  if (!isDesktop()) return fallback;
  try {
    const store = await loadStore("settings.json");
    const stored = await store.get<{ value?: unknown }>(MAX_IN_MEMORY_STORE_KEY);
    const value = stored && typeof stored === "object" ? stored.value : undefined;
    return typeof value === "number" && Number.isFinite(value) && value > 0 ? value : fallback;
  } catch (failure) {
    console.warn("Could not load max in-memory file size from settings:", failure);
    return fallback;
  }
}

export async function getMaxInMemoryFileSizeBytes(): Promise<number> {
  return (await getMaxInMemoryFileSizeMB()) * BYTES_PER_MB;
}
