// Writes src/shell/i18n/locales/en.ts: every English text the pages translate, which is also its key in
// every dictionary. The texts come from three places:
//   - the literal keys of `t`, `tr` and `translate` calls and of {source, values} descriptors in the page
//     sources (a key held in a constant, or chosen by a condition between constants, counts as literal);
//   - the tables whose texts the pages show translated (setting descriptions and their labels, rule
//     messages, the right-click menu and its guidance, the target menu's groups, the labels sent to
//     native editor windows);
//   - the keys that are only built at run time, listed by hand in run-time-texts.ts.
// Run again after changing a shown text:
//   npm run generate:english-texts --workspace web

import { readdirSync, writeFileSync } from "node:fs";
import { join, relative } from "node:path";
import { fileURLToPath } from "node:url";
import ts from "typescript";
import "./page-globals";
import { compressibleFormats, compressionDefinition } from "../src/planner/compression";
import { AUDIO_CONTAINERS, audioRulesFor } from "../src/planner/containers";
import { ENCODER_LABELS } from "../src/planner/probe";
import { CATEGORY_SETTINGS, CONVERSION_RULES, gifFrameRateSetting, outputWidthSetting, type SettingDefinition } from "../src/planner/settings";
import { guidanceFor } from "../src/pages/right-click/guidance";
import { MENU_LABELS, type ShellMenuStatus } from "../src/pages/right-click/menu";
import { TARGET_KINDS } from "../src/pages/converter/targets";
import { RECOMMENDED_LABEL } from "../src/planner/suggestions";
import { quickEditorLabels } from "../src/pages/quick/editor-labels";
import type { QuickAction } from "../src/pages/quick/job-types";
import { RUN_TIME_TEXTS } from "./run-time-texts";

const WEB = fileURLToPath(new URL("..", import.meta.url));
export const ENGLISH_PATH = join(WEB, "src/shell/i18n/locales/en.ts");

const TRANSLATING_CALLS: Readonly<Record<string, number>> = { t: 0, tr: 0, translate: 1 };

/** The page sources: every TypeScript file under src but tests, test helpers and declarations. */
export function pageSources(folder = join(WEB, "src")): string[] {
  const found: string[] = [];
  for (const entry of readdirSync(folder, { withFileTypes: true })) {
    const path = join(folder, entry.name);
    if (entry.isDirectory()) found.push(...pageSources(path));
    else if (/\.tsx?$/.test(entry.name) && !/\.(test|d|setup)\.tsx?$/.test(entry.name) && !/^testing\.tsx?$/.test(entry.name)) found.push(path);
  }
  return found.sort();
}

export interface SourceTexts {
  texts: string[];
  /** Calls whose key is neither literal nor a choice between literals, as "file:line". */
  unresolved: string[];
}

/** The keys the page sources pass literally, in file order and then source order. */
export function sourceTexts(files: readonly string[] = pageSources()): SourceTexts {
  const program = ts.createProgram([...files], {
    target: ts.ScriptTarget.ES2022,
    module: ts.ModuleKind.ESNext,
    moduleResolution: ts.ModuleResolutionKind.Bundler,
    jsx: ts.JsxEmit.ReactJSX,
    strict: true,
    skipLibCheck: true,
    resolveJsonModule: true,
    noEmit: true,
    types: [],
  });
  const checker = program.getTypeChecker();
  const texts: string[] = [];
  const unresolved: string[] = [];

  const literalsOfType = (type: ts.Type): string[] => {
    const parts = type.isUnion() ? type.types : [type];
    return parts.filter((part) => part.isStringLiteral()).map((part) => (part as ts.StringLiteralType).value);
  };

  // The texts a key expression can be: its literal type, else the literals of the branches it picks from.
  const keysOf = (node: ts.Expression): string[] | null => {
    const literal = literalsOfType(checker.getTypeAtLocation(node));
    if (literal.length > 0) return literal;
    if (ts.isParenthesizedExpression(node)) return keysOf(node.expression);
    if (ts.isPropertyAccessExpression(node) || ts.isElementAccessExpression(node)) return tableKeys(node);
    if (ts.isConditionalExpression(node)) return merge(keysOf(node.whenTrue), keysOf(node.whenFalse));
    if (ts.isBinaryExpression(node) && [ts.SyntaxKind.BarBarToken, ts.SyntaxKind.QuestionQuestionToken].includes(node.operatorToken.kind)) {
      return merge(keysOf(node.left), keysOf(node.right), true);
    }
    return null;
  };
  // A choice is resolved when all of its branches are; with a fallback, the fallback alone is enough, as
  // the value it falls back from comes from a table read at run time.
  const merge = (a: string[] | null, b: string[] | null, fallback = false): string[] | null => (a && b ? [...a, ...b] : fallback && b ? b : null);

  // A key read from a constant table in the sources (`PHASES[phase]`, `TEXTS[tool].done`): every text the
  // read can reach, when all of them are literal.
  const unwrap = (node: ts.Expression): ts.Expression => {
    if (ts.isParenthesizedExpression(node) || ts.isAsExpression(node) || ts.isSatisfiesExpression(node)) return unwrap(node.expression);
    if (ts.isCallExpression(node) && node.arguments.length === 1 && /freeze$|Freeze$/.test(node.expression.getText())) return unwrap(node.arguments[0]);
    return node;
  };
  const tableValues = (node: ts.Expression): ts.Expression[] | null => {
    node = unwrap(node);
    if (ts.isIdentifier(node)) {
      let symbol = checker.getSymbolAtLocation(node);
      if (symbol && symbol.flags & ts.SymbolFlags.Alias) symbol = checker.getAliasedSymbol(symbol);
      const declaration = symbol?.valueDeclaration;
      return declaration && ts.isVariableDeclaration(declaration) && declaration.initializer ? [unwrap(declaration.initializer)] : null;
    }
    const access = ts.isPropertyAccessExpression(node)
      ? node.name.text
      : ts.isElementAccessExpression(node)
        ? literalsOfType(checker.getTypeAtLocation(node.argumentExpression))
        : null;
    if (access === null) return null;
    const owners = tableValues((node as ts.PropertyAccessExpression | ts.ElementAccessExpression).expression);
    if (!owners || !owners.every(ts.isObjectLiteralExpression)) return null;
    const wanted = typeof access === "string" ? [access] : access;
    return owners.flatMap((owner) =>
      (owner as ts.ObjectLiteralExpression).properties.flatMap((p) => {
        if (!ts.isPropertyAssignment(p)) return [];
        const name = ts.isIdentifier(p.name) || ts.isStringLiteral(p.name) ? p.name.text : "";
        return wanted.length === 0 || wanted.includes(name) ? [unwrap(p.initializer)] : [];
      }),
    );
  };
  const tableKeys = (node: ts.Expression): string[] | null => {
    const values = tableValues(node);
    if (!values || values.length === 0 || !values.every((v) => ts.isStringLiteralLike(v))) return null;
    return values.map((v) => (v as ts.StringLiteralLike).text);
  };

  const calleeName = (call: ts.CallExpression): string | undefined => {
    const callee = call.expression;
    if (ts.isIdentifier(callee)) return callee.text;
    if (ts.isPropertyAccessExpression(callee) && callee.name.text !== "translate") return callee.name.text;
    return undefined;
  };

  const isDescriptor = (node: ts.ObjectLiteralExpression): ts.Expression | undefined => {
    const names = node.properties.map((p) => (p.name && ts.isIdentifier(p.name) ? p.name.text : ""));
    if (!names.includes("source") || !names.includes("values") || names.length !== 2) return undefined;
    const source = node.properties.find((p) => p.name && ts.isIdentifier(p.name) && p.name.text === "source");
    return source && ts.isPropertyAssignment(source) ? source.initializer : undefined;
  };

  for (const file of files) {
    const source = program.getSourceFile(file);
    if (!source) throw new Error(`Cannot read ${file}`);
    const where = (node: ts.Node) => `${relative(WEB, file)}:${source.getLineAndCharacterOfPosition(node.getStart()).line + 1}`;
    const visit = (node: ts.Node): void => {
      let key: ts.Expression | undefined;
      if (ts.isCallExpression(node)) {
        const name = calleeName(node);
        if (name !== undefined && Object.hasOwn(TRANSLATING_CALLS, name)) key = node.arguments[TRANSLATING_CALLS[name]];
      } else if (ts.isObjectLiteralExpression(node)) {
        key = isDescriptor(node);
      }
      if (key) {
        const keys = keysOf(key);
        if (keys) texts.push(...keys);
        else unresolved.push(where(key));
      }
      ts.forEachChild(node, visit);
    };
    visit(source);
  }
  return { texts, unresolved };
}

/** The shown texts of one setting: its label, choice labels, empty-choice label, warning and regions. */
function settingTexts(definition: SettingDefinition & { inlineLabel?: string }): string[] {
  return [
    definition.description,
    ...(definition.inlineLabel ? [definition.inlineLabel] : []),
    ...Object.values(definition.optionLabels ?? {}),
    ...(definition.defaultLabel ? [definition.defaultLabel] : []),
    ...(definition.warning ? [definition.warning] : []),
    ...(definition.regions ?? []).map((region) => region.label),
  ];
}

const MENU_REASONS: readonly (string | null)[] = [
  null,
  "extension_missing",
  "move_to_applications",
  "not_registered",
  "wrong_application",
  "approval_needed",
  "menu_unavailable",
  "development_build",
];

const EDITOR_ACTIONS: readonly QuickAction[] = [{ action: "compress", preset: "adjust" }, { action: "crop" }, { action: "trim" }];

/** The texts of the tables the pages show translated. */
export function tableTexts(): string[] {
  const texts: string[] = [];
  const settings = (definitions: readonly SettingDefinition[]) => definitions.forEach((d) => texts.push(...settingTexts(d)));
  settings(Object.values(CATEGORY_SETTINGS).flat());
  settings([outputWidthSetting, gifFrameRateSetting]);
  for (const rule of CONVERSION_RULES) {
    settings(rule.uiElements ?? []);
    const element = rule.messageElement;
    if (typeof element === "string") texts.push(element);
    else if (element) settings(Array.isArray(element) ? element : [element as SettingDefinition]);
    if (rule.message) texts.push(rule.message);
  }
  settings(compressibleFormats().flatMap((format) => compressionDefinition(format) ?? []));
  // An audio codec's own quality and effort ranges relabel those settings.
  for (const [container, row] of Object.entries(AUDIO_CONTAINERS)) {
    for (const codec of row.codecs) {
      const rules = audioRulesFor(container, ["-c:a", codec]);
      for (const range of [rules?.quality, rules?.effort]) if (range) texts.push(range.description);
    }
  }
  // The encoder choices of a source-aware codec setting are labelled with these.
  texts.push(...Object.values(ENCODER_LABELS));
  texts.push(...Object.values(MENU_LABELS));
  // The converter's target menu: its group headings.
  texts.push(RECOMMENDED_LABEL, ...TARGET_KINDS);
  for (const platform of ["macos", "linux"] as const) {
    for (const reason of MENU_REASONS) {
      const status = { platform, supported: true, enabled: reason === null, reason } as ShellMenuStatus;
      const { title, message, action } = guidanceFor(status);
      texts.push(title, message, action);
    }
    // A module that Files does not load gives its command, with an administrator needed or not.
    for (const administrator of [false, true]) {
      const { title, message, action } = guidanceFor({ platform, supported: true, enabled: false, reason: "not_in_files", command: "ln", administrator });
      texts.push(title, message, action);
    }
  }
  const record = (text: string) => (texts.push(text), text);
  for (const action of EDITOR_ACTIONS) {
    for (const files of [["a"], ["a", "b"]]) {
      for (const gifSetup of [false, true]) quickEditorLabels({ id: "", action, files }, gifSetup, record);
    }
  }
  return texts;
}

/** The list: each text once, where it is first met. */
export function englishTexts(): string[] {
  return [...new Set([...sourceTexts().texts, ...tableTexts(), ...RUN_TIME_TEXTS])].filter((text) => text !== "");
}

export const ENGLISH_NOTE = "Generated by scripts/collect-texts from the page sources, their tables and scripts/run-time-texts.ts. Do not edit.";

/** The file text. */
export function renderEnglishTexts(texts: readonly string[] = englishTexts()): string {
  const lines = texts.map((text) => `  ${JSON.stringify(text)},`);
  return [
    `// ${ENGLISH_NOTE}`,
    "// The English texts of the interface, which are also the translation keys. Every dictionary holds",
    "// these keys in this order.",
    "export const ENGLISH_TEXTS = [",
    ...lines,
    "] as const;",
    "",
  ].join("\n");
}

if (process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1]) {
  const { unresolved } = sourceTexts();
  const texts = englishTexts();
  writeFileSync(ENGLISH_PATH, renderEnglishTexts(texts));
  console.log(`Wrote ${ENGLISH_PATH}: ${texts.length} texts`);
  if (process.argv.includes("--unresolved")) console.log(unresolved.join("\n"));
}
