// Lint rules of the web interface: the recommended sets, React's hook rules, and the import boundaries
// between the layers (the planner is pure logic; only the shell's door talks to the native side).
import js from "@eslint/js";
import reactHooks from "eslint-plugin-react-hooks";
import globals from "globals";
import tseslint from "typescript-eslint";

const DOOR = "src/shell/desktop.ts";
const internals = "__QUORVEX_INTERNALS__";
const internalsRules = {
  "no-restricted-globals": ["error", { name: internals, message: `Reach the native side through ${DOOR}.` }],
  "no-restricted-syntax": [
    "error",
    {
      selector: `MemberExpression[property.name='${internals}']`,
      message: `Reach the native side through ${DOOR}.`,
    },
  ],
};
const layer = (name) => ({ regex: `(^|/)${name}(/|$)`, message: `This layer does not depend on ${name}.` });
const door = { regex: "(^|/)shell/desktop(\\.ts)?$", message: "The planner does not reach the native side." };

export default tseslint.config(
  { ignores: ["dist/**", "node_modules/**", "src/planner/conversion-tools.json"] },
  js.configs.recommended,
  tseslint.configs.recommended,
  {
    files: ["**/*.{ts,tsx}"],
    plugins: { "react-hooks": reactHooks },
    languageOptions: { globals: { ...globals.browser, ...globals.node } },
    rules: {
      ...reactHooks.configs.recommended.rules,
      // An unused name that starts with an underscore is a deliberate placeholder.
      "@typescript-eslint/no-unused-vars": ["error", { argsIgnorePattern: "^_", varsIgnorePattern: "^_" }],
    },
  },
  // Build scripts written as plain modules run in Node.
  { files: ["scripts/**/*.mjs"], languageOptions: { globals: globals.node } },
  { files: ["src/planner/**"], rules: { "no-restricted-imports": ["error", { patterns: [layer("pages"), layer("engine"), door] }] } },
  { files: ["src/engine/**"], rules: { "no-restricted-imports": ["error", { patterns: [layer("pages")] }] } },
  // The fake native side of the tests stands where the real one would.
  { files: ["src/**/*.{ts,tsx}"], ignores: [DOOR, "src/**/*.test.{ts,tsx}", "src/shell/testing.tsx"], rules: internalsRules },
);
