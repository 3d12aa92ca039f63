import { describe, expect, it } from "vitest";
import { normalizeLanguage, normalizePreference, resolveLanguage } from "./languages";

describe("normalizeLanguage", () => {
  it.each<[unknown, string | undefined]>([
    ["pt_PT", "pt-BR"],
    ["pt", "pt-BR"],
    ["zh-TW", "zh-Hant"],
    ["ZH_hk", "zh-Hant"],
    ["zh-MO", "zh-Hant"],
    ["zh", "zh-Hans"],
    ["zh-CN", "zh-Hans"],
    ["zh-SG", "zh-Hans"],
    ["zh-Hant-CN", "zh-Hant"],
    ["zh-Hans-TW", "zh-Hans"],
    ["EN-gb", "en"],
    ["  de-AT ", "de"],
    ["ja_JP", "ja"],
    ["ko-KR", "ko"],
    ["fr-CA", "fr"],
    ["nl", undefined],
    ["nl-NL", undefined],
    ["", undefined],
    ["english", undefined],
    [42, undefined],
    [null, undefined],
    [undefined, undefined],
  ])("%j gives %j", (tag, code) => {
    expect(normalizeLanguage(tag)).toBe(code);
  });
});

describe("normalizePreference", () => {
  it.each<[unknown, string]>([
    ["system", "system"],
    ["de-CH", "de"],
    ["zh-TW", "zh-Hant"],
    ["klingon", "system"],
    ["", "system"],
    [null, "system"],
    [{ value: "de" }, "system"],
  ])("%j reads as %j", (stored, preference) => {
    expect(normalizePreference(stored)).toBe(preference);
  });
});

describe("resolveLanguage", () => {
  it.each([
    [{ preference: "system", hostLocale: "nl-NL", deviceLanguages: ["fr-CA", "de"] }, "fr"],
    [{ preference: "ja", hostLocale: "de", deviceLanguages: ["fr"] }, "ja"],
    [{ preference: "system", hostLocale: "de-AT", deviceLanguages: ["fr"] }, "de"],
    [{ preference: "klingon", hostLocale: undefined, deviceLanguages: ["it"] }, "it"],
    [{ preference: "system", deviceLanguages: ["nl", "sv", "pt-PT"] }, "pt-BR"],
    [{ preference: "system", deviceLanguages: ["nl"] }, "en"],
    [{}, "en"],
  ])("%j gives %s", (inputs, code) => {
    expect(resolveLanguage(inputs)).toBe(code);
  });
});
