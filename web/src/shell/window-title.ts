import { useEffect } from "react";
import { currentWindow, isDesktop } from "./desktop";

/** Keeps the page's title and, in the application, its window's title at `title`. */
export function useWindowTitle(title: string): void {
  useEffect(() => {
    document.title = title;
    if (isDesktop())
      currentWindow()
        .setTitle(title)
        .catch((failure) => console.error(failure));
  }, [title]);
}
