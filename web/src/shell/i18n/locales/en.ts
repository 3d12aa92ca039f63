// The English texts of the interface, which are also the translation keys. Every dictionary holds
// these keys in this order; a key missing from a dictionary, or translated as "", shows in English.
export const ENGLISH_TEXTS = [
  "System default",
  "Language",
  "Language changed. Your preference could not be saved.",
  "Change appearance",
  "Close",
  "Converting {name} to {format}…",
  "Log",
  "Couldn’t load log.",
  "No log data available.",
  "Copy",
  "Copied",
  "Couldn’t copy log.",
  "Couldn’t open log.",
] as const;
