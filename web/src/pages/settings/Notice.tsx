// The notice of the software of other makers this build ships, links and runs, with the full licence
// texts and the two help dialogs on replacing libraries and tools. The notice itself stays in English
// whatever the interface language; the dialogs' buttons and headings are translated.
import { useEffect, useState, type ReactNode } from "react";
import { LanguageSelector, useLanguage } from "../../shell/i18n";
import { APP_VERSION } from "../../planner";
import { CONTACT_ADDRESS, MAKER_COPYRIGHT, PRIVACY_URL, TERMS_URL } from "../../shell/maker";

export const NOTICE_TEXT = `${MAKER_COPYRIGHT}
Use of Morphelio is subject to the Terms of Service (${TERMS_URL}) and the Privacy Policy (${PRIVACY_URL}).

Software of other makers

Libraries loaded at run time
- FFmpeg compiled to WebAssembly: the ffmpeg.wasm loader under the MIT License; FFmpeg itself under the GNU Lesser General Public License 2.1 or later.
- jSquash image codecs under the Apache License 2.0.
- libarchive.js under the MIT License, with libarchive under its BSD licence.
These libraries keep their own licences.

Native libraries of the desktop application
- GTK 3 and WebKitGTK, used under the GNU Lesser General Public License.

Optional local tools
The application can download and run these tools as separate programs:
- Pandoc, under the GNU General Public License 2.0 or later.
- FFmpeg builds, under the GNU General Public License 3.0 or later.
- LibreOffice, under the Mozilla Public License 2.0.
- ImageMagick, under the ImageMagick License.
- TeX Live and TinyTeX, collections of separately licensed packages.

Morphelio thanks the authors of all of these projects. Their names and trademarks belong to their owners, and their use here implies no endorsement.`;

interface LicenceSection {
  title: string;
  verbatim: boolean;
  text: keyof typeof import("virtual:licence-texts").default;
}

export const LICENCE_SECTIONS: readonly LicenceSection[] = [
  { title: "libarchive.js (MIT)", verbatim: true, text: "libarchive" },
  { title: "GNU LGPL v2.1 (FFmpeg WebAssembly)", verbatim: true, text: "lgpl21" },
  { title: "GNU GPL v2.0 (Pandoc)", verbatim: true, text: "gpl2" },
  { title: "GNU GPL v3.0 (downloadable FFmpeg builds)", verbatim: true, text: "gpl3" },
  { title: "ImageMagick License", verbatim: false, text: "imagemagick" },
  { title: "GNU LGPL v2 (GTK 3 and WebKitGTK)", verbatim: false, text: "lgpl2" },
  { title: "Apache License 2.0 (jSquash)", verbatim: false, text: "apache2" },
  { title: "MPL v2.0 (LibreOffice)", verbatim: false, text: "mpl2" },
  { title: "TeX Live License", verbatim: false, text: "texlive" },
];

function Dialog({ label, onClose, small = false, children }: { label: string; onClose: () => void; small?: boolean; children: ReactNode }) {
  const { t } = useLanguage();
  return (
    <dialog open className="modal modal-open" aria-label={label} data-nosnippet>
      <div className={`modal-box relative overflow-auto ${small ? "max-w-xl" : "h-[95vh] max-h-none w-[95vw] max-w-none"}`}>
        <div className="absolute right-2 top-2 flex items-center gap-2">
          <LanguageSelector inDialog />
          <button type="button" className="btn btn-circle btn-ghost btn-sm" aria-label={t("Close")} onClick={onClose}>
            ✕
          </button>
        </div>
        {children}
      </div>
    </dialog>
  );
}

function Licences({ onClose }: { onClose: () => void }) {
  const { t } = useLanguage();
  const [texts, setTexts] = useState<Record<string, string> | null>(null);
  useEffect(() => {
    let active = true;
    import("virtual:licence-texts")
      .then((loaded) => active && setTexts(loaded.default))
      .catch((failure) => console.error("Could not load the licence texts:", failure));
    return () => {
      active = false;
    };
  }, []);
  return (
    <Dialog label={t("Full Open-Source License Texts")} onClose={onClose}>
      <h2 className="mb-3 text-xl font-bold">{t("Full Open-Source License Texts")}</h2>
      {texts === null ? (
        <p>{t("Click to view licenses...")}</p>
      ) : (
        LICENCE_SECTIONS.map((section) => (
          <details key={section.text} className="border-b border-base-300 py-2" data-licence={section.text}>
            <summary className="cursor-pointer font-medium">{section.verbatim ? section.title : t(section.title)}</summary>
            <pre lang="en" className="licence-text whitespace-pre-wrap text-xs">
              {texts[section.text]}
            </pre>
          </details>
        ))
      )}
    </Dialog>
  );
}

function HelpBox() {
  const { t } = useLanguage();
  return (
    <div className="rounded-box bg-base-200 p-3 text-sm">
      <strong>{t("Need Assistance?")}</strong> <a href={`mailto:${CONTACT_ADDRESS}`}>{CONTACT_ADDRESS}</a>
    </div>
  );
}

function ReplaceLibraries({ onClose }: { onClose: () => void }) {
  const { t } = useLanguage();
  return (
    <Dialog label={t("How to Replace Libraries")} onClose={onClose} small>
      <div className="flex flex-col gap-2 text-sm">
        <h2 className="text-lg font-bold">{t("How to Replace Libraries")}</h2>
        <p>{t("FFmpeg WebAssembly is used under the LGPL, so you may replace it with your own build.")}</p>
        <h3 className="font-semibold">{t("Browser version")}</h3>
        <ol className="list-decimal pl-5">
          <li>{t("Open the settings and the “Advanced” group.")}</li>
          <li>{t("Enter the address of your FFmpeg WebAssembly build.")}</li>
          <li>{t("Reload the page.")}</li>
        </ol>
        <h3 className="font-semibold">{t("Desktop application")}</h3>
        <p>
          {t("The desktop application runs FFmpeg as a program of its own: one you chose, else {path}, else the one on your PATH (Debian’s ffmpeg package).", {
            path: "~/.morphelio/ffmpeg/ffmpeg",
          })}
        </p>
        <p>
          {t("To use your own build, open a terminal, run {cd}, copy your program there as {name}, then run {chmod}.", {
            cd: "mkdir -p ~/.morphelio/ffmpeg && cd ~/.morphelio/ffmpeg",
            name: "ffmpeg",
            chmod: "chmod +x ffmpeg",
          })}
        </p>
        <p>{t("Or open Settings, press “Support more formats”, then “Locate installed tools…”, and choose your program.")}</p>
        <HelpBox />
        <p className="text-xs opacity-70">
          {t("Note: Morphelio runs the program it finds as it is and only checks that it starts and reports its version, so use a build you trust.")}
        </p>
      </div>
    </Dialog>
  );
}

function ReplaceTools({ onClose }: { onClose: () => void }) {
  const { t } = useLanguage();
  return (
    <Dialog label={t("How to Replace Additional Tools")} onClose={onClose} small>
      <div className="flex flex-col gap-2 text-sm">
        <h2 className="text-lg font-bold">{t("How to Replace Additional Tools")}</h2>
        <p>{t("Morphelio uses these tools when they are present: FFmpeg (GPL), Pandoc (GPL), ImageMagick (ImageMagick License) and LibreOffice (MPL).")}</p>
        <ol className="list-decimal pl-5">
          <li>{t("A program you chose under “Support more formats” → “Locate installed tools…”.")}</li>
          <li>{t("A program in its own folder under {folder}, for example {example}.", { folder: "~/.morphelio", example: "~/.morphelio/pandoc/pandoc" })}</li>
          <li>{t("A Debian package, found automatically: {command}.", { command: "sudo apt install ffmpeg imagemagick pandoc libreoffice" })}</li>
        </ol>
        <p>
          {t("To place a program yourself, copy it into that folder under the tool’s name and run {chmod}.", { chmod: "chmod +x ~/.morphelio/pandoc/pandoc" })}
        </p>
        <HelpBox />
      </div>
    </Dialog>
  );
}

export function Notice({ local, onClose }: { local: boolean; onClose: () => void }) {
  const { t } = useLanguage();
  const [shown, setShown] = useState(false);
  const [open, setOpen] = useState<"licences" | "libraries" | "tools" | null>(null);
  useEffect(() => setShown(true), []);
  return (
    <>
      <Dialog label={t("NOTICE")} onClose={onClose}>
        <h2 className="mb-3 text-xl font-bold">{t("NOTICE")}</h2>
        <p className="mb-3 text-sm" data-version>
          Morphelio · {t("Version {version}", { version: APP_VERSION })}
        </p>
        <div lang="en" data-i18n-verbatim="license-notice" className="license-notice whitespace-pre-line text-sm">
          {shown ? NOTICE_TEXT : "Loading notice..."}
        </div>
        <div className="mt-4 flex flex-wrap gap-2">
          <button type="button" className="btn btn-sm" onClick={() => setOpen("licences")}>
            {t("Licenses")}
          </button>
          <button type="button" className="btn btn-sm" onClick={() => setOpen("libraries")}>
            {t("How to Replace Libraries")}
          </button>
          {local && (
            <button type="button" className="btn btn-sm" onClick={() => setOpen("tools")}>
              {t("How to Replace Additional Tools")}
            </button>
          )}
        </div>
      </Dialog>
      {open === "licences" && <Licences onClose={() => setOpen(null)} />}
      {open === "libraries" && <ReplaceLibraries onClose={() => setOpen(null)} />}
      {open === "tools" && <ReplaceTools onClose={() => setOpen(null)} />}
    </>
  );
}
