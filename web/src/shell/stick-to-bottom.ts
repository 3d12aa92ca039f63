// A growing text panel that follows its newest lines as a terminal does: while the reader is at the
// bottom, new content keeps the bottom in view; once the reader scrolls up the position is theirs, and
// scrolling back down follows again.
import { useLayoutEffect, useRef, type RefObject } from "react";

// Closer to the bottom than this counts as at the bottom, so a fractional or nearly finished scroll
// still follows.
export const TAIL_SLACK_PX = 24;

interface Left {
  following: boolean;
  // Where the panel was left, and how tall its content was then.
  top: number;
  height: number;
}

// Judges where the reader is and keeps the bottom in view while they follow. A position that moved since
// the panel was left is the reader's scroll, judged against the content as it was then, as new lines may
// have come since; or it is the engine's, which pulls the view up when the content or the panel changes
// size under a reader at the bottom, and is then at the bottom of the content as it is now.
function settle(element: HTMLElement, state: Left): void {
  if (element.scrollTop !== state.top) {
    const bottom = Math.min(state.height, element.scrollHeight);
    state.following = bottom - element.scrollTop - element.clientHeight < TAIL_SLACK_PX;
  }
  if (state.following && element.scrollHeight - element.scrollTop - element.clientHeight >= 1) element.scrollTop = element.scrollHeight;
  state.top = element.scrollTop;
  state.height = element.scrollHeight;
}

// `content` is what the element shows; each change of it is checked once it has rendered. Changes of size
// that no new content brings (a row added above the panel makes it shorter, lines drawn taller than
// measured make the content longer) are checked as well.
export function useStickToBottom(ref: RefObject<HTMLElement | null>, content: unknown): void {
  const last = useRef<Left>({ following: true, top: Number.NaN, height: 0 });

  // Runs before paint, so a reader at the bottom never sees the new content below the view. The reader's
  // position is judged here rather than in a scroll listener: a scroll's event comes a frame later, and
  // new lines arriving in between would undo the reader's scroll.
  useLayoutEffect(() => {
    if (ref.current) settle(ref.current, last.current);
  }, [ref, content]);

  // Size changes are told after layout and before paint, so the bottom stays in view there too.
  useLayoutEffect(() => {
    const element = ref.current;
    if (!element || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => settle(element, last.current));
    observer.observe(element);
    if (element.firstElementChild) observer.observe(element.firstElementChild);
    return () => observer.disconnect();
  }, [ref]);
}
