import { h, render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { SignInScreen } from '../account/SignInScreen';
import { centreSquare, nameProblem } from '../account/ProfileWindow';

let root: HTMLElement;
let fetchMock: ReturnType<typeof vi.fn>;
beforeEach(() => {
  localStorage.clear();
  root = document.createElement('div');
  document.body.appendChild(root);
  fetchMock = vi.fn();
  vi.stubGlobal('fetch', fetchMock);
});
afterEach(() => {
  render(null, root);
  root.remove();
  vi.unstubAllGlobals();
});

const $ = (css: string) => root.querySelector(css) as HTMLElement | null;
async function fill(css: string, value: string) {
  const el = $(css) as HTMLInputElement;
  await act(() => {
    el.value = value;
    el.dispatchEvent(new Event('input', { bubbles: true }));
  });
}
async function press(css: string) {
  await act(async () => {
    $(css)!.click();
    await Promise.resolve();
  });
}

describe('sign-in screen checks', () => {
  it.each([
    [false, { username: '   ', password: 'x' }, '请输入用户名'],
    [false, { username: 'bob', password: '   ' }, '请输入密码'],
    [true, { username: '   ', password: 'abc123' }, '请输入用户名'],
    [true, { username: 'b ', password: 'abc123' }, '用户名至少 2 个字符'],
    [true, { username: 'bob', password: 'a1'.repeat(10) + 'b' }, '密码6-20位，需包含字母和数字'],
    [true, { username: 'bob', password: 'abcdefg' }, '密码需包含字母和数字'],
    [true, { username: 'bob', password: 'abc123', confirm: 'abc124' }, '两次输入的密码不一致'],
    [true, { username: 'bob', password: 'abc123', confirm: 'abc123', email: ' ' }, '请填写邮箱（用于找回密码和接收通知）'],
    [true, { username: 'bob', password: 'abc123', confirm: 'abc123', email: 'a@b' }, '邮箱格式不正确'],
  ])('register %s with %j shows %s and sends nothing', async (reg, fields, text) => {
    await act(() => render(h(SignInScreen, { onLogin: () => {} }), root));
    if (reg) await press('[data-mode="register"]');
    for (const [name, value] of Object.entries(fields)) await fill(`input[name="${name}"]`, value as string);
    await press('.signin-submit');
    expect($('.signin-error')?.textContent).toBe(text);
    expect(fetchMock).not.toHaveBeenCalled();
  });

  it('switching modes keeps what was typed and clears the error', async () => {
    await act(() => render(h(SignInScreen, { onLogin: () => {} }), root));
    await fill('input[name="username"]', 'bob');
    await press('.signin-submit');
    expect($('.signin-error')?.textContent).toBe('请输入密码');
    await press('[data-mode="register"]');
    expect($('.signin-error')).toBeNull();
    expect(($('input[name="username"]') as HTMLInputElement).value).toBe('bob');
    expect($('.signin-submit')?.textContent).toBe('注 册');
  });
});

describe('profile rules', () => {
  it.each([
    ['  ', 'alice', '用户名不能为空'],
    [' alice ', 'alice', 'same'],
    ['a', 'alice', '用户名长度需2-20个字符'],
    ['x'.repeat(21), 'alice', '用户名长度需2-20个字符'],
    ['x'.repeat(20), 'alice', null],
  ])('name %j (current %s): %s', (draft, current, out) => {
    expect(nameProblem(draft, current)).toBe(out);
  });

  it.each([
    [300, 100, { sx: 100, sy: 0, side: 100 }],
    [100, 300, { sx: 0, sy: 100, side: 100 }],
    [64, 64, { sx: 0, sy: 0, side: 64 }],
  ])('the centred square of %ix%i', (w, hgt, sq) => {
    expect(centreSquare(w, hgt)).toEqual(sq);
  });
});
