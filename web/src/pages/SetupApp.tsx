// The Tool setup page; its content comes with the work that owns it.
import { Placeholder } from "./Placeholder";

export default function SetupApp() {
  return <Placeholder page="tool-setup" title="Tool setup" />;
}
