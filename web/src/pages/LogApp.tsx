// The Log page; its content comes with the work that owns it.
import { Placeholder } from "./Placeholder";

export default function LogApp() {
  return <Placeholder page="log" title="Log" />;
}
