// A growing text panel that follows its newest lines as a terminal does: while the reader is at the
// bottom, new content keeps the bottom in view; once the reader scrolls up the position is theirs, and
// scrolling back down follows again.
import { useLayoutEffect, useRef, type RefObject } from "react";

// Closer to the bottom than this counts as at the bottom, so a fractional or nearly finished scroll
// still follows.
export const TAIL_SLACK_PX = 24;

// `content` is what the element shows; each change of it is checked once it has rendered.
export function useStickToBottom(ref: RefObject<HTMLElement | null>, content: unknown): void {
  // Where the panel was left after the last content, and how tall that content was.
  const last = useRef({ following: true, top: Number.NaN, height: 0 });

  // Runs before paint, so a reader at the bottom never sees the new content below the view. The reader's
  // position is judged here, against the height before the new content, rather than in a scroll listener:
  // a scroll's event comes a frame later, and new lines arriving in between would undo the reader's scroll.
  useLayoutEffect(() => {
    const element = ref.current;
    if (!element) return;
    const state = last.current;
    if (element.scrollTop !== state.top) state.following = state.height - element.scrollTop - element.clientHeight < TAIL_SLACK_PX;
    if (state.following) element.scrollTop = element.scrollHeight;
    state.top = element.scrollTop;
    state.height = element.scrollHeight;
  }, [ref, content]);
}
