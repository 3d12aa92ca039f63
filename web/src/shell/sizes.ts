// The one rule for showing a size, the desktop's (the file manager's and the native windows'): up to 999 bytes
// as a count of bytes, above in powers of 1000 with one decimal ("111.6 kB", "1.5 MB", up to "EB"), with the
// decimal mark and grouping of the locale the numbers are written in (the system's unless one is named).
const UNITS = ["kB", "MB", "GB", "TB", "PB", "EB"] as const;

export function formatSize(bytes: number, locale?: string): string {
  const count = Number.isFinite(bytes) && bytes > 0 ? Math.trunc(bytes) : 0;
  if (count <= 999) return `${count} ${count === 1 ? "byte" : "bytes"}`;
  let value = count / 1000;
  let unit = 0;
  while (value >= 1000 && unit + 1 < UNITS.length) {
    value /= 1000;
    unit += 1;
  }
  const number = new Intl.NumberFormat(locale, { minimumFractionDigits: 1, maximumFractionDigits: 1 }).format(value);
  return `${number} ${UNITS[unit]}`;
}
