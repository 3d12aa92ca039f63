// The outside tools' lines as a page hears them. The native side sends each line of every tool run to
// every window, one event per line under the tool's event name, and nothing in it names the run. A run
// that listened for itself would write the lines of every other run of the batch as well; so the page
// listens once per event name while any run follows it, and writes each line once to each log.
import { listen, type Unlisten } from "../shell/desktop";
import type { LogCallback } from "./entry";

interface Follower {
  // The run's own log, perhaps a prefixed view of the shared one.
  readonly log: LogCallback;
  // The log the run's lines end up in, shared by the runs of one batch.
  readonly toolLog: LogCallback;
}

interface Channel {
  readonly followers: Set<Follower>;
  readonly unlisten: Unlisten;
}

const channels = new Map<string, Channel>();

function deliver(followers: ReadonlySet<Follower>, line: string): void {
  const byLog = new Map<LogCallback, Follower[]>();
  for (const follower of followers) {
    const group = byLog.get(follower.toolLog);
    if (group) group.push(follower);
    else byLog.set(follower.toolLog, [follower]);
  }
  // The line is a run's own only while that run is the only one writing into this log.
  for (const [toolLog, group] of byLog) (group.length === 1 ? group[0].log : toolLog)(line);
}

/**
 * Writes the lines of `event` while the returned function has not been called: into `log` while this
 * run is the only follower writing into `toolLog`, otherwise once into `toolLog` itself.
 */
export function followToolLog(event: string, log: LogCallback, toolLog: LogCallback = log): Unlisten {
  let channel = channels.get(event);
  if (!channel) {
    const followers = new Set<Follower>();
    channel = { followers, unlisten: listen<unknown>(event, ({ payload }) => deliver(followers, String(payload))) };
    channels.set(event, channel);
  }
  const follower: Follower = { log, toolLog };
  const joined = channel;
  joined.followers.add(follower);
  let followed = true;
  return () => {
    if (!followed) return;
    followed = false;
    joined.followers.delete(follower);
    if (joined.followers.size === 0 && channels.get(event) === joined) {
      channels.delete(event);
      joined.unlisten();
    }
  };
}
