// Helpers shared by the planner's tests.

import { CATEGORY_ORDER, type Category, type FromToMappings } from "./catalogue";

/** A hand-made catalogue: "a>b c>d" per category, every other category empty. */
export function mappingsOf(pairs: Partial<Record<Category, string>>): FromToMappings {
  return Object.fromEntries(
    CATEGORY_ORDER.map((k) => [
      k,
      (pairs[k] ?? "")
        .split(" ")
        .filter(Boolean)
        .map((item) => {
          const [from, to] = item.split(">");
          return { from, to };
        }),
    ]),
  ) as unknown as FromToMappings;
}
