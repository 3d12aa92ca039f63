// The frame of the small utility windows. The native side makes the window exactly as tall as the
// content (within the screen), so the measure is sent whenever it changes, at most once a frame. The view's
// width goes with it: the web view zooms the page by the desktop's text size, and the native side reads
// the zoom from the two widths.
import { useLayoutEffect, useRef, type HTMLAttributes, type ReactNode } from "react";
import { invoke, isDesktop, windowLabel } from "../../shell/desktop";
import { useClosingShortcuts } from "../../shell/shortcuts";
import "./UtilityWindow.css";

const FITTED_WINDOWS = new Set(["update", "right-click-setup"]);

interface UtilityWindowProps extends HTMLAttributes<HTMLElement> {
  children?: ReactNode;
}

export function UtilityWindow({ children, className, ...rest }: UtilityWindowProps) {
  const frame = useRef<HTMLElement>(null);
  const content = useRef<HTMLDivElement>(null);
  const lastSent = useRef<string | null>(null);
  useClosingShortcuts();

  useLayoutEffect(() => {
    const label = windowLabel();
    if (!isDesktop() || !label || !FITTED_WINDOWS.has(label)) return;
    let pending: number | null = null;
    const measure = () => {
      if (pending !== null) cancelAnimationFrame(pending);
      pending = requestAnimationFrame(() => {
        pending = null;
        if (!frame.current || !content.current) return;
        const style = getComputedStyle(frame.current);
        const padding = (parseFloat(style.paddingTop) || 0) + (parseFloat(style.paddingBottom) || 0);
        const height = Math.ceil(content.current.getBoundingClientRect().height + padding);
        const width = window.innerWidth;
        if (`${height} ${width}` === lastSent.current) return;
        lastSent.current = `${height} ${width}`;
        invoke("fit_utility_window", { height, width }).catch((failure) => console.error("Could not fit utility window:", failure));
      });
    };
    measure();
    const observer = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(measure);
    if (content.current) observer?.observe(content.current);
    return () => {
      observer?.disconnect();
      if (pending !== null) cancelAnimationFrame(pending);
    };
  });

  return (
    <main ref={frame} className={className ? `utility-window ${className}` : "utility-window"} {...rest}>
      <div ref={content} className="utility-content">
        {children}
      </div>
    </main>
  );
}
