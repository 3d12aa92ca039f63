import { currentLabel } from "./shell/bridge";

// Every window loads this bundle; the page router that picks a page by label replaces this frame.
export function App() {
  const label = currentLabel();
  return (
    <main data-window-label={label ?? ""}>
      <h1>Morphelio</h1>
      <p id="window-label">{label ?? "browser"}</p>
    </main>
  );
}
