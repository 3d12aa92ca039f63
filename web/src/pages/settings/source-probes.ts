// The sources' probes for the settings panel: what "Same as source" keeps and what the compression model
// reads. A new list of paths abandons a run still going for the old one.
import { useEffect, useState } from "react";
import { readFfmpegToolPath } from "../../engine/ffmpeg";
import { encoderPixelSupport, fileExtension, isAudioFormat, isVideoFormat, probeSource, type NativeInvoke, type SourceProbe } from "../../planner";
import { invoke, stat, type InvokeArgs } from "../../shell/desktop";

const host: NativeInvoke = (command, args) => invoke(command, ...([args] as InvokeArgs<typeof command>));

async function probeAll(paths: readonly string[]): Promise<SourceProbe[]> {
  const customPath = await readFfmpegToolPath().catch(() => "");
  const encoderPixels = await encoderPixelSupport(customPath, { invoke: host });
  const bare = (): SourceProbe => ({ codec: null, audioCodec: null, values: {}, audioPrecision: null, diagnostic: "", encoderPixels });
  const list: SourceProbe[] = [];
  for (const path of paths) {
    const format = fileExtension({ name: path });
    if (!isVideoFormat(format) && !isAudioFormat(format)) {
      list.push(bare());
      continue;
    }
    try {
      const probe = await probeSource(path, { invoke: host, stat, customPath });
      // The FFmpeg text stays here: the panel publishes its probes, and the text is of no use there.
      list.push({
        codec: probe.codec,
        audioCodec: probe.audioCodec,
        values: probe.values,
        audioPrecision: probe.audioPrecision,
        diagnostic: "",
        encoderPixels: probe.encoderPixels,
      });
    } catch {
      list.push(bare());
    }
  }
  return list;
}

/** The probes of the paths, or null until they are made for exactly these paths. */
export function useSourceProbes(enabled: boolean, paths: readonly string[]): SourceProbe[] | null {
  const key = JSON.stringify(paths);
  const [made, setMade] = useState<{ key: string; probes: SourceProbe[] } | null>(null);
  useEffect(() => {
    if (!enabled || paths.length === 0) return;
    let abandoned = false;
    probeAll(JSON.parse(key) as string[])
      .then((probes) => !abandoned && setMade({ key, probes }))
      .catch((failure) => console.warn("Could not probe the sources:", failure));
    return () => {
      abandoned = true;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the key stands for the paths
  }, [enabled, key]);
  return made && made.key === key ? made.probes : null;
}
