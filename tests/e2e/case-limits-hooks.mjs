// The loader hook behind case-limits.mjs: a file's "node:test" resolves to the limited one, except inside it.
const limited = new URL("./limited-test.mjs", import.meta.url).href;

export async function resolve(specifier, context, next) {
  if (specifier === "node:test" && context.parentURL !== limited) return { url: limited, shortCircuit: true };
  return next(specifier, context);
}
