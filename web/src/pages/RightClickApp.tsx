// The Right-click setup page; its content comes with the work that owns it.
import { Placeholder } from "./Placeholder";

export default function RightClickApp() {
  return <Placeholder page="right-click-setup" title="Right-click setup" />;
}
