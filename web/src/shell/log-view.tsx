// A log panel that draws only the lines in view. Every row is one line of the same height (long lines
// scroll sideways rather than wrap), so the rows above and below the view are stand-in space of a
// known height and a log of any length costs the same to draw. The panel follows its newest lines as a
// terminal does, and Ctrl+A then Ctrl+C in it copies the whole log, not just the rows drawn.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type HTMLAttributes, type KeyboardEvent } from "react";
import { useLogVersion, type LogLines } from "./log-lines";
import { useStickToBottom } from "./stick-to-bottom";

// The row height until a row has been measured, and where nothing is laid out.
export const FALLBACK_ROW_PX = 16;
// Rows drawn beyond each edge of the view, so a quick scroll or a selection dragged past the edge
// meets drawn rows.
export const OVERSCAN_ROWS = 40;
// The rows drawn before the panel's own height is known.
const FIRST_VIEW_ROWS = 60;

// The panel element as scripts outside the page (tests, benchmarks) see it: the whole log on request.
export interface LogPanelElement extends HTMLDivElement {
  logText(): string;
}

interface LogViewProps extends HTMLAttributes<HTMLDivElement> {
  // Followed by the panel itself: new lines draw the panel again, not the page around it.
  lines: LogLines;
  // Shown, as one row, while the log is empty.
  placeholder?: string;
}

export function LogView({ lines, placeholder, onKeyDown, onMouseDown, onCopy, ...rest }: LogViewProps) {
  const version = useLogVersion(lines);
  const panel = useRef<HTMLDivElement>(null);
  const firstRow = useRef<HTMLDivElement>(null);
  const [rowPx, setRowPx] = useState(FALLBACK_ROW_PX);
  const [view, setView] = useState({ top: 0, height: 0 });
  // Set by Ctrl+A in the panel; the next copy then takes the whole log.
  const allSelected = useRef(false);

  useStickToBottom(panel, `${version}/${rowPx}`);

  const place = useCallback(() => {
    const element = panel.current;
    if (!element) return;
    const next = { top: element.scrollTop, height: element.clientHeight };
    setView((current) => (current.top === next.top && current.height === next.height ? current : next));
  }, []);

  // After following, and before paint, the rows for where the panel now stands.
  useLayoutEffect(() => {
    const measured = firstRow.current?.getBoundingClientRect().height ?? 0;
    if (measured > 0 && measured !== rowPx) setRowPx(measured);
    place();
  }, [version, rowPx, place]);

  // A window made taller shows more rows without a scroll.
  useEffect(() => {
    const element = panel.current;
    if (!element || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(place);
    observer.observe(element);
    return () => observer.disconnect();
  }, [place]);

  useEffect(() => {
    const element = panel.current as LogPanelElement | null;
    if (element) element.logText = () => lines.text();
  }, [lines]);

  const count = lines.size;
  const viewRows = view.height > 0 ? Math.ceil(view.height / rowPx) : FIRST_VIEW_ROWS;
  const first = Math.max(0, Math.min(count, Math.floor(view.top / rowPx) - OVERSCAN_ROWS));
  const last = Math.max(first, Math.min(count, Math.floor(view.top / rowPx) + viewRows + OVERSCAN_ROWS));
  const rows: string[] = [];
  for (let index = first; index < last; index++) rows.push(lines.row(index));

  const keyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    onKeyDown?.(event);
    const command = event.ctrlKey || event.metaKey;
    if (command && event.key.toLowerCase() === "a") {
      event.preventDefault();
      const selection = window.getSelection();
      const content = panel.current?.firstElementChild;
      if (selection && content) selection.selectAllChildren(content);
      allSelected.current = true;
    } else if (!(command && event.key.toLowerCase() === "c") && !["Control", "Meta", "Shift", "Alt"].includes(event.key)) {
      allSelected.current = false;
    }
  };

  return (
    <div
      ref={panel}
      tabIndex={0}
      data-lines={count}
      {...rest}
      onScroll={place}
      onKeyDown={keyDown}
      onMouseDown={(event) => {
        allSelected.current = false;
        onMouseDown?.(event);
      }}
      onCopy={(event) => {
        onCopy?.(event);
        if (!allSelected.current || count === 0) return;
        event.preventDefault();
        event.clipboardData.setData("text/plain", lines.text());
      }}
    >
      <div style={{ paddingTop: first * rowPx, paddingBottom: (count - last) * rowPx, minWidth: "max-content" }}>
        {count === 0 && placeholder !== undefined ? (
          <div ref={firstRow} className="whitespace-pre" data-placeholder>
            {placeholder}
          </div>
        ) : (
          rows.map((row, offset) => (
            <div
              key={first + offset}
              ref={offset === 0 ? firstRow : undefined}
              className="whitespace-pre"
              style={row === "" ? { height: rowPx } : undefined}
              data-row={first + offset}
            >
              {row}
            </div>
          ))
        )}
      </div>
    </div>
  );
}
