// The setting rows' controls: one control per setting definition (slider with its typed number, choice
// list with an optional custom value, text), the compact choice list whose menu floats over the page, the
// typed number field that commits when it is left, and the text field that caps start and duration times.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type InputHTMLAttributes, type KeyboardEvent, type ReactNode } from "react";
import Select, { type SingleValue } from "react-select";
import { clampTimeText, equalsInherited, parseNumberText, shownSettingValue, type SettingScalar, type SourceAwareDefinition } from "../../planner";
import { useLanguage } from "../../shell/i18n";

/** Told whenever something the page draws may now cover an embedded native preview. */
export const PREVIEW_OVERLAY_EVENT = "mph-preview-overlay";

const isEmpty = (v: unknown) => v === undefined || v === null || v === "";
const asText = (v: unknown) => (isEmpty(v) ? "" : String(v));

// ---- typed number ------------------------------------------------------------------------------------

export interface InlineSettingNumberProps {
  settingKey: string;
  description: string;
  value: SettingScalar | null | undefined;
  min?: number;
  max?: number;
  disabled?: boolean;
  className?: string;
  onCommit: (value: number) => void;
  onClear: () => void;
  placeholder?: string;
  doubleClickToEdit?: boolean;
  children?: ReactNode;
}

export function InlineSettingNumber({
  settingKey,
  description,
  value,
  min,
  max,
  disabled = false,
  className = "",
  onCommit,
  onClear,
  placeholder = "Auto",
  doubleClickToEdit = false,
  children,
}: InlineSettingNumberProps) {
  const { t } = useLanguage();
  const [buffer, setBuffer] = useState<string | null>(null);
  const [editing, setEditing] = useState(false);
  const input = useRef<HTMLInputElement>(null);
  const discard = useRef(false);

  // What was typed belongs to the value it was typed over: a new one from outside replaces it.
  useEffect(() => {
    if (document.activeElement !== input.current) setBuffer(null);
  }, [settingKey, value, min, max, disabled]);

  useLayoutEffect(() => {
    if (!editing || !input.current) return;
    input.current.focus();
    input.current.select();
  }, [editing]);

  const leave = () => {
    const typed = buffer;
    const dropped = discard.current;
    discard.current = false;
    setBuffer(null);
    setEditing(false);
    if (typed === null || dropped) return;
    const parsed = parseNumberText(typed, min, max);
    if (parsed.status === "clear") onClear();
    else if (parsed.status === "value") onCommit(parsed.value);
  };

  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === "Enter") {
      event.preventDefault();
      input.current?.blur();
    } else if (event.key === "Escape") {
      event.preventDefault();
      discard.current = true;
      input.current?.blur();
    }
  };

  if (doubleClickToEdit && !editing) {
    return (
      <button
        type="button"
        className={`inline-setting-number-button ${className}`}
        title={t("Double-click to edit")}
        disabled={disabled}
        data-setting-key={settingKey}
        onDoubleClick={() => setEditing(true)}
        onKeyDown={(event) => {
          if (event.key === "Enter" || event.key === "F2") {
            event.preventDefault();
            setEditing(true);
          }
        }}
      >
        {children ?? asText(value)}
      </button>
    );
  }

  const invalid = buffer !== null && parseNumberText(buffer, min, max).status === "invalid";
  return (
    <input
      ref={input}
      type="text"
      inputMode="decimal"
      className={`input input-bordered inline-setting-number ${className}`}
      data-setting-key={settingKey}
      aria-label={t("{description} value", { description: t(description) })}
      aria-invalid={invalid || undefined}
      placeholder={t(placeholder)}
      disabled={disabled}
      value={buffer ?? asText(value)}
      onChange={(event) => setBuffer(event.target.value)}
      onBlur={leave}
      onKeyDown={onKeyDown}
    />
  );
}

// ---- compact choice list -----------------------------------------------------------------------------

export interface SettingOption {
  value: string;
  label: string;
  /** The label is a value (an option without a label, or the source's own value), shown untranslated. */
  verbatim?: boolean;
}

/** The text of a setting's empty choice: the source's value as it is, else its label translated. */
export function defaultChoiceText(t: (key: string) => string, definition: SourceAwareDefinition): string {
  return definition.inheritedValue !== undefined && definition.defaultLabel ? definition.defaultLabel : t(definition.defaultLabel || "Auto");
}

export interface InlineSettingSelectProps {
  label: string;
  value: string;
  options: readonly SettingOption[];
  disabled?: boolean;
  onChange: (value: string) => void;
}

const EDGE = 16;

/** Which way the menu opens and how tall it may be, from the room around the field. */
export function menuRoom(rect: { top: number; bottom: number }, windowHeight: number): { placement: "top" | "bottom"; maxHeight: number; minHeight: number } {
  const above = rect.top - EDGE;
  const below = windowHeight - rect.bottom - EDGE;
  const placement = above >= Math.min(80, below) ? "top" : "bottom";
  const room = placement === "top" ? above : below;
  const maxHeight = Math.min(240, Math.max(24, room));
  return { placement, maxHeight, minHeight: Math.min(60, maxHeight) };
}

export function InlineSettingSelect({ label, value, options, disabled = false, onChange }: InlineSettingSelectProps) {
  const { t } = useLanguage();
  const field = useRef<HTMLDivElement>(null);
  const [open, setOpen] = useState(false);
  const [room, setRoom] = useState(() => ({ placement: "bottom" as "top" | "bottom", maxHeight: 240, minHeight: 60 }));
  const told = useRef<string | null>(null);

  const measure = useCallback(() => {
    const rect = field.current?.getBoundingClientRect();
    if (!rect) return;
    const next = menuRoom(rect, window.innerHeight);
    setRoom((current) =>
      current.placement === next.placement && current.maxHeight === next.maxHeight && current.minHeight === next.minHeight ? current : next,
    );
  }, []);

  useEffect(() => {
    if (!open) return;
    window.addEventListener("resize", measure);
    const observer = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(measure);
    if (field.current) observer?.observe(field.current);
    return () => {
      window.removeEventListener("resize", measure);
      observer?.disconnect();
    };
  }, [open, measure]);

  // Opening, closing and moving the menu change what covers the page.
  useEffect(() => {
    const state = `${open}:${room.placement}`;
    if (told.current === null) {
      told.current = state;
      return;
    }
    if (told.current === state) return;
    told.current = state;
    window.dispatchEvent(new Event(PREVIEW_OVERLAY_EVENT));
  }, [open, room.placement]);

  const show = () => {
    measure();
    setOpen(true);
  };
  const selected = options.find((o) => o.value === value) ?? null;
  return (
    <div
      ref={field}
      className="inline-setting-select-field"
      onKeyDown={(event) => {
        if (event.key === "Enter" && !open && !disabled) {
          event.preventDefault();
          show();
        }
      }}
    >
      <Select<SettingOption, false>
        aria-label={t(label)}
        classNamePrefix="inline-setting-select"
        className="inline-setting-select"
        isSearchable={false}
        isDisabled={disabled}
        options={options as SettingOption[]}
        value={selected}
        menuIsOpen={open}
        onMenuOpen={show}
        onMenuClose={() => setOpen(false)}
        onChange={(choice: SingleValue<SettingOption>) => choice && onChange(choice.value)}
        menuPortalTarget={typeof document === "undefined" ? null : document.body}
        menuPosition="fixed"
        menuPlacement={room.placement}
        maxMenuHeight={room.maxHeight}
        minMenuHeight={room.minHeight}
        closeMenuOnScroll={(event) => {
          const target = event.target;
          const list = document.querySelector(".inline-setting-select__menu-list");
          return !(target instanceof Node && list?.contains(target));
        }}
        classNames={{ menu: ({ placement }) => `inline-setting-select-${placement}` }}
        styles={{ menuPortal: (base) => ({ ...base, zIndex: 60 }) }}
      />
    </div>
  );
}

// ---- text --------------------------------------------------------------------------------------------

export interface TextSettingFieldProps extends Omit<InputHTMLAttributes<HTMLInputElement>, "onChange" | "value" | "max"> {
  settingKey: string;
  shown: SettingScalar | null | undefined;
  max?: number | null;
  onChange: (value: string) => void;
}

const TIME_KEYS = new Set(["ss", "t"]);

export function TextSettingField({ settingKey, shown, max, onChange, onBlur, onKeyDown, className = "", ...rest }: TextSettingFieldProps) {
  const [buffer, setBuffer] = useState<string | null>(null);
  useEffect(() => setBuffer(null), [settingKey]);
  const text = buffer ?? asText(shown);
  return (
    <input
      type="text"
      {...rest}
      className={`input input-bordered ${className}`}
      data-setting-key={settingKey}
      value={text}
      onChange={(event) => {
        setBuffer(event.target.value);
        onChange(event.target.value);
      }}
      onBlur={(event) => {
        if (TIME_KEYS.has(settingKey)) {
          const capped = clampTimeText(text, max);
          if (capped !== text) {
            setBuffer(capped);
            onChange(capped);
          }
        }
        onBlur?.(event);
      }}
      onKeyDown={(event) => {
        if (event.key === "Enter") event.currentTarget.blur();
        onKeyDown?.(event);
      }}
    />
  );
}

// ---- one setting -------------------------------------------------------------------------------------

export const CUSTOM_CHOICE = "Custom";

/** A dropdown's choices: the empty one, the options once each without the inherited one, then Custom. */
export function dropdownChoices(definition: SourceAwareDefinition): SettingOption[] {
  const seen = new Set<string>();
  const inherited = definition.inheritedValue !== undefined && Boolean(definition.defaultLabel);
  const choices: SettingOption[] = [{ value: "", label: definition.defaultLabel || "Auto", ...(inherited ? { verbatim: true } : {}) }];
  for (const option of definition.options ?? []) {
    const text = String(option);
    if (seen.has(text) || equalsInherited(definition.key, option, definition.inheritedValue)) continue;
    seen.add(text);
    const label = definition.optionLabels?.[text];
    choices.push(label === undefined ? { value: text, label: text, verbatim: true } : { value: text, label });
  }
  if (definition.allowCustom) choices.push({ value: CUSTOM_CHOICE, label: CUSTOM_CHOICE });
  return choices;
}

export interface ConversionSettingControlProps {
  definition: SourceAwareDefinition;
  value: SettingScalar | null | undefined;
  customValue?: SettingScalar | null;
  onChange: (value: SettingScalar) => void;
  onCustomChange?: (value: string) => void;
  compact?: boolean;
  inlineMenu?: boolean;
}

export function ConversionSettingControl({
  definition,
  value,
  customValue,
  onChange,
  onCustomChange,
  compact = false,
  inlineMenu = false,
}: ConversionSettingControlProps) {
  const { t } = useLanguage();
  const shown = isEmpty(value) ? definition.inheritedValue : value;
  const size = compact ? "-xs" : "-sm";

  if (definition.type === "slider") {
    const min = definition.min ?? 0;
    const max = definition.max ?? 100;
    const position = !isEmpty(shown) ? Number(shown) : !isEmpty(definition.default) ? Number(definition.default) : min;
    return (
      <div className="flex items-center gap-2">
        <input
          type="range"
          className={`range range${size} flex-1`}
          min={min}
          max={max}
          step={definition.step ?? 1}
          value={Number.isFinite(position) ? position : min}
          disabled={definition.readonly}
          aria-label={t("{description} slider", { description: t(definition.description) })}
          onChange={(event) => onChange(Number(event.target.value))}
        />
        <InlineSettingNumber
          settingKey={definition.key}
          description={definition.description}
          value={shown}
          min={min}
          max={max}
          disabled={definition.readonly}
          className={`input${size} w-20`}
          placeholder={isEmpty(definition.inheritedValue) ? definition.defaultLabel || "Auto" : "Auto"}
          onCommit={onChange}
          onClear={() => onChange("")}
        />
      </div>
    );
  }

  if (definition.type === "dropdown") {
    const choices = dropdownChoices(definition).map((c) => (c.verbatim ? c : { ...c, label: t(c.label) }));
    const selected = asText(shownSettingValue(definition, value));
    const custom = definition.allowCustom && selected === CUSTOM_CHOICE;
    return (
      <div className="flex flex-col gap-1">
        {inlineMenu ? (
          <InlineSettingSelect label={definition.description} value={selected} options={choices} disabled={definition.readonly} onChange={onChange} />
        ) : (
          <select
            className={`select select-bordered select${size}`}
            aria-label={t(definition.description)}
            value={selected}
            disabled={definition.readonly}
            onChange={(event) => onChange(event.target.value)}
          >
            {choices.map((c) => (
              <option key={c.value} value={c.value}>
                {c.label}
              </option>
            ))}
          </select>
        )}
        {custom && (
          <input
            type="text"
            className={`input input-bordered input${size}`}
            placeholder={t("Enter custom value")}
            aria-label={t("{description} custom value", { description: t(definition.description) })}
            autoCapitalize="off"
            autoCorrect="off"
            spellCheck={false}
            value={asText(customValue)}
            onChange={(event) => onCustomChange?.(event.target.value)}
          />
        )}
      </div>
    );
  }

  if (definition.type === "text") {
    return (
      <TextSettingField
        settingKey={definition.key}
        shown={shown}
        max={definition.max}
        className={`input${size}`}
        aria-label={t(definition.description)}
        placeholder={defaultChoiceText(t, definition)}
        disabled={definition.readonly}
        onChange={onChange}
      />
    );
  }
  return null;
}
