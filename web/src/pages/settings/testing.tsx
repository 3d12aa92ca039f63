// Helpers for the settings pages' tests: typing into React's fields and pressing keys as a user would.
import { act, type ReactElement } from "react";
import { LanguageProvider } from "../../shell/i18n";
import { render, type Rendered } from "../../shell/testing";

export function renderWithLanguage(element: ReactElement): Rendered & { rerenderWithLanguage(next: ReactElement): void } {
  const page = render(<LanguageProvider>{element}</LanguageProvider>);
  return { ...page, rerenderWithLanguage: (next) => page.rerender(<LanguageProvider>{next}</LanguageProvider>) };
}

const valueSetter = (element: HTMLInputElement | HTMLTextAreaElement | HTMLSelectElement) =>
  Object.getOwnPropertyDescriptor(Object.getPrototypeOf(element), "value")!.set!;

/** Replaces the field's text as typing would, so React hears the change. */
export function typeInto(element: HTMLInputElement | HTMLTextAreaElement, text: string) {
  act(() => {
    element.focus();
    valueSetter(element).call(element, text);
    element.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

export function choose(element: HTMLSelectElement, value: string) {
  act(() => {
    valueSetter(element).call(element, value);
    element.dispatchEvent(new Event("change", { bubbles: true }));
  });
}

export function press(element: Element, key: string) {
  act(() => {
    element.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true }));
  });
}

export function leave(element: HTMLElement) {
  act(() => element.blur());
}

export function click(element: Element | null | undefined) {
  if (!element) throw new Error("nothing to click");
  act(() => {
    (element as HTMLElement).click();
  });
}
