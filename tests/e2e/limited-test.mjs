// node:test with a limit on every case and hook that names none: MPH_E2E_CASE_LIMIT_MS, six minutes by
// default. A suite gets no limit of its own: its cases and hooks have theirs.
import * as real from "node:test";

export * from "node:test";

export const caseLimitMs = Number(process.env.MPH_E2E_CASE_LIMIT_MS) || 6 * 60_000;

const withLimit = (options) => ({ timeout: caseLimitMs, ...options });

// test(name?, options?, fn?) and its variants (skip, todo, only) take their options as the one object argument.
function limitedCase(make) {
  const limitedMake = (...args) => {
    const at = args.findIndex((arg) => arg !== null && typeof arg === "object");
    if (at >= 0) args[at] = withLimit(args[at]);
    else args.splice(typeof args[0] === "string" ? 1 : 0, 0, withLimit({}));
    return make(...args);
  };
  for (const variant of ["skip", "todo", "only"]) {
    if (typeof make[variant] === "function") limitedMake[variant] = limitedCase(make[variant]);
  }
  return limitedMake;
}

// hook(fn, options?)
const limitedHook = (make) => (fn, options) => make(fn, withLimit(options));

export const test = limitedCase(real.test);
export const it = limitedCase(real.it);
export const before = limitedHook(real.before);
export const after = limitedHook(real.after);
export const beforeEach = limitedHook(real.beforeEach);
export const afterEach = limitedHook(real.afterEach);
export default test;

// Once every case and hook is done, a timer or socket a stuck case left behind may not hold the file's
// process: half a minute later it ends with the verdict it has.
real.after(() => {
  setTimeout(() => {
    process.stderr.write("The file's cases are done, but something a case started still holds its process: it ends now.\n");
    process.exit();
  }, 30_000).unref();
});
