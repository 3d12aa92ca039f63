// The converter page's side of the layout the editor follows: where the preview area lies, which of the
// page's regions stay the page's (the open target menu, the round remove buttons), and what pointer input
// on those regions does to the page's own controls.
import { menuExclusion, pageRect, removeButtonExclusion, type CloseStyle, type EmbeddedGeometry, type Exclusion, type PageRect } from "./embedded-editor";
import type { PageControls } from "./preview-host";

export const MENU_SELECTOR = ".target__menu";
const OPTION_SELECTOR = ".target__option";
const MENU_LIST_SELECTOR = ".target__menu-list";
export const REMOVE_SELECTOR = "[data-remove]";
// A wheel step of a line-based scroll, in CSS pixels.
const LINE_PIXELS = 16;

// A theme colour as rgb() text, whatever form the style sheet wrote it in.
function rgbOf(color: string): string {
  const canvas = document.createElement("canvas");
  canvas.width = canvas.height = 1;
  const context = canvas.getContext("2d");
  if (!context) return color;
  context.fillStyle = color;
  context.fillRect(0, 0, 1, 1);
  const [r, g, b] = context.getImageData(0, 0, 1, 1).data;
  return `rgb(${r}, ${g}, ${b})`;
}

/** The native close buttons' colours, from the page's theme. */
export function themeCloseStyle(root: HTMLElement = document.documentElement): CloseStyle {
  const style = getComputedStyle(root);
  const color = (name: string, fallback: string) => rgbOf(style.getPropertyValue(name).trim() || fallback);
  return {
    normal: color("--color-base-300", "#e5e5e5"),
    hover: color("--color-base-200", "#f2f2f2"),
    press: color("--color-base-100", "#ffffff"),
    foreground: color("--color-base-content", "#1f2937"),
  };
}

/** "dark" when the page shows its dark theme. */
export const pageAppearance = (root: HTMLElement = document.documentElement) => ((root.getAttribute("data-theme") ?? "").includes("dark") ? "dark" : "light");

/** The preview area's height: the room left under its top in the page's window, within these bounds. */
export const PREVIEW_HEIGHT = { least: 160, most: 320 };

/**
 * Gives the preview area the height left between its top and the bottom of the page's window, so that at the
 * small window sizes it, and the editor over it, end where the window does; what follows it scrolls.
 */
export function fitPreviewArea(area: HTMLElement, page: HTMLElement) {
  const top = area.getBoundingClientRect().top - page.getBoundingClientRect().top + page.scrollTop;
  const padding = parseFloat(getComputedStyle(page).paddingBottom) || 0;
  const height = Math.min(PREVIEW_HEIGHT.most, Math.max(PREVIEW_HEIGHT.least, Math.floor(page.clientHeight - top - padding)));
  if (area.style.height !== `${height}px`) area.style.height = `${height}px`;
}

/**
 * Below this size the preview area has no room for the editor's inline rows (the strength row, the crop fields,
 * the trim timeline) above which a useful picture would still show: its tools open the editor's popout instead.
 */
export const COMPACT_TOOLS_BELOW = { width: 380, height: 260 };

export const compactToolsFor = (rect: PageRect) => rect.width < COMPACT_TOOLS_BELOW.width || rect.height < COMPACT_TOOLS_BELOW.height;

const inside = (rect: PageRect, x: number, y: number) => x >= rect.x && x <= rect.x + rect.width && y >= rect.y && y <= rect.y + rect.height;

/** The geometry of the editor over the page: its rectangle and the page's regions above it. */
export function measureGeometry(page: ParentNode, area: Element | null, closeStyle: CloseStyle): EmbeddedGeometry {
  if (!area) return { visible: false, exclusions: [] };
  const exclusions: Exclusion[] = [];
  const menu = page.querySelector(MENU_SELECTOR);
  if (menu) exclusions.push(menuExclusion(menu));
  for (const button of page.querySelectorAll<HTMLButtonElement>(REMOVE_SELECTOR)) {
    // The native button's tooltip is the page button's own label.
    const title = button.getAttribute("aria-label") ?? undefined;
    exclusions.push(removeButtonExclusion(button, closeStyle, { title, enabled: !button.disabled }));
  }
  const rect = pageRect(area);
  return { rect, visible: true, controlsRect: null, split: false, exclusions, viewportHeight: window.innerHeight, compactTools: compactToolsFor(rect) };
}

/** The page's two controls under the editor's panels, acted on at a page point and nowhere else. */
export function pageControls(page: ParentNode): PageControls {
  const at = <T extends Element>(selector: string, x: number, y: number) =>
    [...page.querySelectorAll<T>(selector)].find((element) => inside(pageRect(element), x, y));
  return {
    removeAt(x, y) {
      const button = at<HTMLButtonElement>(REMOVE_SELECTOR, x, y);
      if (button && !button.disabled) button.click();
    },
    menuInput(kind, x, y, delta) {
      const menu = page.querySelector(MENU_SELECTOR);
      if (!menu || !inside(pageRect(menu), x, y)) return;
      if (kind === "scroll" && delta) {
        const scale = delta.mode === 1 ? LINE_PIXELS : 1;
        menu.querySelector(MENU_LIST_SELECTOR)?.scrollBy(delta.x * scale, delta.y * scale);
        return;
      }
      const option = at<HTMLElement>(`${MENU_SELECTOR} ${OPTION_SELECTOR}`, x, y);
      if (!option) return;
      const init = { bubbles: true, clientX: x, clientY: y };
      if (kind === "hover") {
        option.dispatchEvent(new MouseEvent("mousemove", init));
        option.dispatchEvent(new MouseEvent("mouseover", init));
      } else if (kind === "click") {
        option.click();
      }
    },
  };
}
