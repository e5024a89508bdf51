import { useState } from 'preact/hooks';
import { EyeGlyph } from './glyphs';
import { clampUtf8Bytes } from './rules';

export interface VaultPasswordFieldProps {
  label?: string;
  value: string;
  onChange: (value: string) => void;
  onEnter?: () => void;
  placeholder?: string;
  disabled?: boolean;
  short?: boolean;
}

/** The panel's password input: never holds more than the program accepts (15 bytes of UTF-8). */
export function VaultPasswordField(p: VaultPasswordFieldProps) {
  const [reveal, setReveal] = useState(false);
  return (
    <label class={`vpf ${p.short ? 'vpf-short' : ''}`}>
      {p.label && <span class="vpf-label">{p.label}</span>}
      <span class="vpf-box">
        <input
          type={reveal ? 'text' : 'password'}
          class="vpf-input"
          autocomplete="off"
          value={p.value}
          placeholder={p.placeholder}
          disabled={p.disabled}
          onInput={(e) => {
            const el = e.target as HTMLInputElement;
            const v = clampUtf8Bytes(el.value, 15);
            if (v !== el.value) el.value = v;
            p.onChange(v);
          }}
          onKeyDown={(e) => {
            if (e.key === 'Enter' && p.onEnter) {
              e.preventDefault();
              p.onEnter();
            }
          }}
        />
        <button type="button" tabIndex={-1} class="vpf-eye" title={reveal ? '隐藏密码' : '显示密码'} aria-label={reveal ? '隐藏密码' : '显示密码'} onClick={() => setReveal(!reveal)}>
          <EyeGlyph crossed={reveal} />
        </button>
      </span>
    </label>
  );
}

/** A form's error line: the panel's error when it belongs to the form `at`. */
export function FormError({ st, at }: { st: { errorMessage: string; errorAt: string | null }; at: string }) {
  if (!st.errorMessage || st.errorAt !== at) return null;
  return (
    <div class="vault-error vault-small" role="alert" data-testid="form-error">
      {st.errorMessage}
    </div>
  );
}
