// Every interface text is an English sentence that is also its translation key. A key may name
// placeholders in braces ("{name}"); only the placeholders given a value are filled.
import { cloneElement, isValidElement, type ReactNode } from "react";
import { ENGLISH_TEXTS } from "./locales/en";

export type Dictionary = Readonly<Record<string, string>>;
export type TranslationValues = Readonly<Record<string, unknown>>;
/** A text's translation in one language, with its values filled in. */
export type Translator = (key: string, values?: TranslationValues) => string;

// A key that travels with its own values, for texts made far from where they are shown.
export interface TranslationDescriptor {
  source: string;
  values?: TranslationValues;
}

const PLACEHOLDER = /\{([A-Za-z0-9_]+)\}/g;
const WHOLE_PLACEHOLDER = /^\{([A-Za-z0-9_]+)\}$/;

function isDescriptor(key: unknown): key is TranslationDescriptor {
  return typeof key === "object" && key !== null && typeof (key as { source?: unknown }).source === "string";
}

function owns(values: TranslationValues | undefined, name: string): values is TranslationValues {
  return values !== undefined && values !== null && Object.prototype.hasOwnProperty.call(values, name);
}

// Keys asked for that the English list lacks: a text added without its entry, which would show in English
// in every language. The tests read them back (the whole-application tests through the page global).
let knownTexts: ReadonlySet<string> | undefined;
const unknownTexts = new Set<string>();

function notice(key: string): void {
  knownTexts ??= new Set<string>(ENGLISH_TEXTS);
  if (!knownTexts.has(key)) unknownTexts.add(key);
}

/** The keys asked for since the last call that the English list lacks; forgets them. */
export function takeUnknownTexts(): string[] {
  const found = [...unknownTexts];
  unknownTexts.clear();
  return found;
}

(globalThis as { morphelioUnknownTexts?: () => string[] }).morphelioUnknownTexts = () => [...unknownTexts];

function lookUp(dictionary: Dictionary | undefined, key: string): string {
  const entry = dictionary && Object.prototype.hasOwnProperty.call(dictionary, key) ? dictionary[key] : undefined;
  return typeof entry === "string" && entry !== "" ? entry : key;
}

export function translate(dictionary: Dictionary | undefined, key: string | TranslationDescriptor, values?: TranslationValues): string;
export function translate(dictionary: Dictionary | undefined, key: unknown, values?: TranslationValues): unknown;
export function translate(dictionary: Dictionary | undefined, key: unknown, values?: TranslationValues): unknown {
  if (isDescriptor(key)) return translate(dictionary, key.source, key.values);
  if (typeof key !== "string") return key;
  notice(key);
  return lookUp(dictionary, key).replace(PLACEHOLDER, (whole, name: string) => (owns(values, name) ? String(values[name]) : whole));
}

/** English: every key is its own text. */
export const english: Translator = (key, values) => translate(undefined, key, values);

// The translated text split at its placeholders, with UI elements (or any value) in their places.
export function translateRich(dictionary: Dictionary | undefined, key: unknown, values?: TranslationValues): ReactNode[] {
  const text = translate(dictionary, key);
  if (typeof text !== "string") return [text as ReactNode];
  return text.split(/(\{[A-Za-z0-9_]+\})/).map((piece, index) => {
    const name = WHOLE_PLACEHOLDER.exec(piece)?.[1];
    if (name === undefined || !owns(values, name)) return piece;
    const value = values[name];
    if (isValidElement(value)) return cloneElement(value, { key: value.key ?? `${name}-${index}` });
    return value as ReactNode;
  });
}

// The placeholder names of a text, in order.
export function placeholders(text: string): string[] {
  return Array.from(text.matchAll(PLACEHOLDER), (match) => match[1]);
}
