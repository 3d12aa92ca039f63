// The page of the hidden right-click worker windows: it draws nothing and runs the jobs queued for its
// window.
import { useEffect } from "react";
import { startJobLoop } from "./quick/job";

export default function QuickApp() {
  useEffect(() => startJobLoop(), []);
  return null;
}
