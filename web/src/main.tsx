// The entry: the window's label, read once, picks the page; the page module loads on demand and renders
// into #root. A page that fails to load renders nothing.
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { installExternalLinkHandler, windowLabel } from "./shell/desktop";
import { PAGES } from "./pages";
import { choosePage } from "./shell/router";
import "./shell/theme/theme.css";

const page = choosePage(windowLabel(), window.location.search);
installExternalLinkHandler();

PAGES[page]()
  .then(({ default: Page }) => {
    createRoot(document.getElementById("root")!).render(
      <StrictMode>
        <Page />
      </StrictMode>,
    );
  })
  .catch((failure) => console.error(failure));
