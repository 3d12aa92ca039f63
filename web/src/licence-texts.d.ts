// Filled by the build (vite.config.ts) from Debian's licence files and the npm packages' own.
declare module "virtual:licence-texts" {
  const texts: Readonly<Record<"libarchive" | "lgpl21" | "gpl2" | "gpl3" | "imagemagick" | "lgpl2" | "apache2" | "mpl2" | "texlive", string>>;
  export default texts;
}
