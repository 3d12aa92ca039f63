// The interface language of one page: chosen from the user's preference, the host page's language and
// the device's languages; the preference is kept in local storage and in the store document
// "language.json", so every window follows a choice made in any of them.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { isDesktop, loadStore, type Store } from "../desktop";
import { browserLanguages, normalizePreference, resolveLanguage, type LanguageCode, type LanguagePreference } from "./languages";
import { loadDictionary, loadedDictionary } from "./load-dictionary";
import { LANGUAGE_STORAGE_KEY, readDeviceLanguages, readLocalPreference } from "./preference";
import { translate, translateRich, type TranslationDescriptor, type TranslationValues } from "./translate";

export { LANGUAGE_STORAGE_KEY };
export const LANGUAGE_STORE_FILE = "language.json";
export const LANGUAGE_STORE_KEY = "preference";

export interface LanguageContextValue {
  locale: LanguageCode;
  preference: LanguagePreference;
  chooseLanguage(value: string): void;
  flushLanguage(): Promise<void>;
  t(key: string | TranslationDescriptor, values?: TranslationValues): string;
  tr(key: string | TranslationDescriptor, values?: TranslationValues): ReactNode[];
  saveError: boolean;
  ready: boolean;
  registerDialogSelector(): () => void;
  dialogSelectorCount: number;
}

const LanguageContext = createContext<LanguageContextValue | null>(null);

export function useLanguage(): LanguageContextValue {
  const value = useContext(LanguageContext);
  if (!value) throw new Error("Converter UI requires LanguageProvider");
  return value;
}

export interface LanguageProviderProps {
  children?: ReactNode;
  // A tag the embedding page already knows.
  hostLocale?: string;
  // Embedded in another page: leave the document's language attribute alone.
  embedded?: boolean;
}

export function LanguageProvider({ children, hostLocale, embedded = false }: LanguageProviderProps) {
  // The choice kept in this page's storage is known at once, so the first render is already in it.
  const [preference, setPreference] = useState<LanguagePreference>(() => readLocalPreference() ?? "system");
  const [deviceLanguages, setDeviceLanguages] = useState<string[]>(() => browserLanguages());
  const [saveError, setSaveError] = useState(false);
  const [ready, setReady] = useState(false);
  const [dialogSelectorCount, setDialogSelectorCount] = useState(0);
  // Moves with every change heard or made, so an older stored value read meanwhile is not applied.
  const changes = useRef(0);
  const store = useRef<Store | null>(null);
  const writes = useRef<Promise<void>>(Promise.resolve());

  useEffect(() => {
    let active = true;
    const cleanups: (() => void)[] = [];

    const refreshDevice = () => {
      readDeviceLanguages().then((languages) => active && setDeviceLanguages(languages));
    };
    refreshDevice();
    window.addEventListener("languagechange", refreshDevice);
    cleanups.push(() => window.removeEventListener("languagechange", refreshDevice));

    const local = readLocalPreference();
    if (local !== undefined) setPreference(local);

    if (isDesktop()) {
      const atMount = changes.current;
      (async () => {
        const opened = await loadStore(LANGUAGE_STORE_FILE, { autoSave: false });
        if (!active) return;
        store.current = opened;
        cleanups.push(
          opened.onKeyChange(LANGUAGE_STORE_KEY, (value) => {
            changes.current += 1;
            setPreference(normalizePreference(value));
          }),
        );
        const stored = await opened.get(LANGUAGE_STORE_KEY);
        if (!active || local !== undefined || changes.current !== atMount) return;
        if (stored !== undefined && stored !== null) setPreference(normalizePreference(stored));
      })().catch(() => {
        // the store is a convenience here: the preference stays what was found
      });
    }

    const onStorage = (event: StorageEvent) => {
      if (event.key !== LANGUAGE_STORAGE_KEY) return;
      changes.current += 1;
      setPreference(normalizePreference(event.newValue));
    };
    window.addEventListener("storage", onStorage);
    cleanups.push(() => window.removeEventListener("storage", onStorage));

    setReady(true);
    return () => {
      active = false;
      store.current = null;
      for (const cleanup of cleanups) cleanup();
    };
  }, []);

  // The language asked for shows once its dictionary is there: until then the page keeps the language it
  // showed, and at the start it renders nothing, so no text shows in a language that was not asked for.
  const wanted = resolveLanguage({ preference, hostLocale, deviceLanguages });
  const [shown, setShown] = useState<LanguageCode | null>(() => (loadedDictionary(wanted) ? wanted : null));
  useEffect(() => {
    let active = true;
    loadDictionary(wanted)
      .catch((failure) => {
        console.error(`Could not load the ${wanted} texts:`, failure);
      })
      .then(() => active && setShown(wanted));
    return () => {
      active = false;
    };
  }, [wanted]);
  const locale = loadedDictionary(wanted) ? wanted : shown;

  useEffect(() => {
    if (embedded || locale === null) return;
    const root = document.documentElement;
    const previous = root.getAttribute("lang");
    root.setAttribute("lang", locale);
    return () => {
      if (previous === null) root.removeAttribute("lang");
      else root.setAttribute("lang", previous);
    };
  }, [locale, embedded]);

  const chooseLanguage = useCallback((value: string) => {
    const chosen = normalizePreference(value);
    changes.current += 1;
    setPreference(chosen);
    setSaveError(false);
    let keptLocally = false;
    try {
      window.localStorage.setItem(LANGUAGE_STORAGE_KEY, chosen);
      keptLocally = true;
    } catch {
      // reported below only when the store fails too
    }
    const opened = store.current;
    if (!opened) {
      if (!keptLocally) setSaveError(true);
      return;
    }
    writes.current = writes.current.then(async () => {
      try {
        await opened.set(LANGUAGE_STORE_KEY, chosen);
        await opened.save();
      } catch {
        if (!keptLocally) setSaveError(true);
      }
    });
  }, []);

  const flushLanguage = useCallback(() => writes.current, []);

  const registerDialogSelector = useCallback(() => {
    setDialogSelectorCount((count) => count + 1);
    let released = false;
    return () => {
      if (released) return;
      released = true;
      setDialogSelectorCount((count) => count - 1);
    };
  }, []);

  const value = useMemo<LanguageContextValue>(() => {
    // A language whose texts could not load shows its English keys.
    const dictionary = locale === null ? undefined : loadedDictionary(locale)?.dictionary;
    return {
      locale: locale ?? wanted,
      preference,
      chooseLanguage,
      flushLanguage,
      t: (key, values) => translate(dictionary, key, values),
      tr: (key, values) => translateRich(dictionary, key, values),
      saveError,
      ready,
      registerDialogSelector,
      dialogSelectorCount,
    };
  }, [locale, wanted, preference, chooseLanguage, flushLanguage, saveError, ready, registerDialogSelector, dialogSelectorCount]);

  return (
    <LanguageContext.Provider value={value}>
      {locale !== null && (
        <section lang={locale} data-converter-language={locale} className="relative min-w-0">
          {children}
        </section>
      )}
    </LanguageContext.Provider>
  );
}
