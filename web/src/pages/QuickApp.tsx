// The Right-click conversion page; its content comes with the work that owns it.
import { Placeholder } from "./Placeholder";

export default function QuickApp() {
  return <Placeholder page="quick" title="Right-click conversion" />;
}
