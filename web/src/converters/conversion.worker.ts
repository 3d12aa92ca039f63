// The conversion worker script: says it is ready as soon as it has loaded, then answers each request.
/// <reference lib="webworker" />
import { runConversionOperation, type ConversionRequest } from "./conversion-operations";

const scope = self as unknown as DedicatedWorkerGlobalScope;

scope.onmessage = (event: MessageEvent<ConversionRequest>) => {
  runConversionOperation(event.data ?? {}, (line) => scope.postMessage({ log: line })).then(
    (result) => scope.postMessage({ result }),
    (failure: unknown) => scope.postMessage({ error: failure instanceof Error && failure.message ? failure.message : String(failure) }),
  );
};
scope.postMessage({ ready: true });
