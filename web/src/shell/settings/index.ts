// Shared settings: the door for pages.
export { SETTINGS_DEFAULTS, SETTINGS_FILE, flushSettings, useSettings } from "./useSettings";
export type { SettingKey, SettingsHook, SettingsValues } from "./useSettings";
export { MAX_IN_MEMORY_STORE_KEY, SYNC_FALLBACK_MB, getDefaultMaxInMemoryFileSizeMB, getMaxInMemoryFileSizeBytes, getMaxInMemoryFileSizeMB } from "./memory";
