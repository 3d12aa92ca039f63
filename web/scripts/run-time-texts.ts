// The shown texts that the pages pick at run time from places the collector does not follow (component
// properties, state set elsewhere, functions that choose a text). Each group names where it is made;
// scripts/collect-texts adds them to the English list.
export const RUN_TIME_TEXTS: readonly string[] = [
  // pages/setup/setup-plan.ts: primaryLabel, the tool-setup page's main button
  "Installing…",
  "Try again",
  "Continue",
  "Done",
  "Install selected",
  "Install & update",
  "Update",
  "Install recommended",
  // pages/setup/setup-plan.ts: CATEGORIES, the file types of the tool-setup page
  "Photos & images",
  "Videos",
  "Audio",
  "Documents & ebooks",
  "Office files",
  "Create PDFs",
  "Existing PDFs",
  "Subtitles",
  "Comics",
  "Email",
  // pages/setup/setup-plan.ts: formatLabel, the notes beside a format
  "copy only",
  "PSD output only",
  // pages/setup/ToolSetup.tsx: the failure shown after choosing a tool by hand
  "Couldn't use this tool. Choose a working executable and try again.",
  // pages/settings/setting-controls.tsx: CUSTOM_CHOICE, the choice that opens a field for any value
  "Custom",
  // the updater's failures, which the update page shows through the translation (kept English there)
  "Couldn’t check for updates. Check your connection and try again.",
  "The update couldn’t be downloaded or verified. Your app hasn’t changed. Try again.",
  "Couldn’t install the update. Close any other copies of Morphelio and try again.",
  "Finish converting and save your result before updating.",
  "The update check timed out. Try again when you’re online.",
  // pages/setup/SetupComplete.tsx: the right-click notes and their buttons
  "Couldn’t set up the right-click menu.",
  "Allow Morphelio in Finder Extensions to use the right-click menu.",
  "Open System Settings",
  "Turn on the right-click menu to use Morphelio from Files.",
  "Turn on",
  // pages/right-click/RightClickMenuSettings.tsx: its titles and the failures it shows
  "Right-click menu",
  "Or just right click any file",
  "Couldn’t load menu preferences.",
  "Couldn’t update the right-click menu. Please try again.",
  // pages/settings/QualitySettings.tsx: the frame setting's label when only the compression controls show
  "Frame time (seconds)",
  // pages/settings/QualitySettings.tsx: CATEGORY_WORDS, the source of a settings title for several formats
  "images",
  "videos",
  "audio files",
  "documents",
  "subtitles",
  "emails",
  "comics",
  "mixed files",
  // pages/settings/Notice.tsx: the licence titles that are translated (the first four are kept verbatim)
  "ImageMagick License",
  "GNU LGPL v2 (GTK 3 and WebKitGTK)",
  "Apache License 2.0 (jSquash)",
  "MPL v2.0 (LibreOffice)",
  "TeX Live License",
];
