// The maker's name and addresses as the pages show them. Placeholders until the maker's own are known;
// all of them live on the update service's domain.
const HOME = "https://updates.morphelio.io";

export const MAKER_COPYRIGHT = "Copyright © 2026 The Morphelio authors. All rights reserved.";
export const TERMS_URL = `${HOME}/terms`;
export const PRIVACY_URL = `${HOME}/privacy`;
export const ISSUES_URL = `${HOME}/issues`;
export const CONTACT_ADDRESS = "support@updates.morphelio.io";
export const FFMPEG_WASM_URL = "https://ffmpegwasm.netlify.app/";
