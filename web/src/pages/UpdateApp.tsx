// The Update page; its content comes with the work that owns it.
import { Placeholder } from "./Placeholder";

export default function UpdateApp() {
  return <Placeholder page="update" title="Update" />;
}
