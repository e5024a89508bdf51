// The profile window's category section against the real category store in local storage.
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../service/client', () => ({
  api: { get: vi.fn(), post: vi.fn(), put: vi.fn(), delete: vi.fn() },
  getFileUrl: async () => '',
  thumbUrl: () => '',
}));

import { ShellCategorySection } from '../gallery/ShellCategorySection';
import { loadShellCategories, shellCategoryNames, visibleShellCategoryCount } from '../gallery/shell_menu';

let host: HTMLElement;
const q = (sel: string) => host.querySelector(sel) as HTMLElement | null;
const all = (sel: string) => [...host.querySelectorAll(sel)] as HTMLElement[];
const entry = (id: string) => ({ id, name: `图标${id}` });

function store(lists: { id: string; name: string }[][], shown: number, names?: string[]) {
  localStorage.setItem('brindlecove-shell-category-ids', JSON.stringify(lists));
  localStorage.setItem('brindlecove-shell-category-visible-v2', String(shown));
  if (names) localStorage.setItem('brindlecove-shell-category-names', JSON.stringify(names));
}
async function mount(confirm: (t: string) => boolean = () => true) {
  await act(async () => render(<ShellCategorySection confirm={confirm} />, host));
}
async function type(el: HTMLElement, text: string) {
  await act(async () => {
    (el as HTMLInputElement).value = text;
    el.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

beforeEach(() => {
  localStorage.clear();
  host = document.createElement('div');
  document.body.appendChild(host);
});
afterEach(() => {
  render(null, host);
  host.remove();
});

describe('context-menu category section', () => {
  it.each([
    [1, 0, 1],
    [3, 3, 1],
    [10, 10, 0],
  ])('with %i shown: %i delete buttons, %i add buttons', async (shown, deletes, adds) => {
    store([], shown);
    await mount();
    expect(all('[data-category-row]')).toHaveLength(shown);
    expect(all('[data-action="category-delete"]')).toHaveLength(deletes);
    expect(all('[data-action="category-add"]')).toHaveLength(adds);
    expect(q('.shell-cats-count')!.textContent).toBe(`${shown}/10`);
    if (adds) expect(q('[data-action="category-add"]')!.textContent).toBe(`+ 添加分类（${shown}/10）`);
  });

  it('adds a category and reads the count again', async () => {
    store([], 2);
    await mount();
    await act(async () => q('[data-action="category-add"]')!.click());
    expect(visibleShellCategoryCount()).toBe(3);
    expect(all('[data-category-row]')).toHaveLength(3);
  });

  it('stores the default name for an erased name while the field stays empty', async () => {
    store([], 2, ['工作', '游戏']);
    await mount();
    const field = q('[data-category-row="1"] input')!;
    await type(field, '  娱乐 ');
    expect(shellCategoryNames()[1]).toBe('娱乐');
    await type(field, '');
    expect(shellCategoryNames()[1]).toBe('自定义图标2');
    expect((field as HTMLInputElement).value).toBe('');
  });

  it('deletes an empty category without asking and asks before deleting one with icons', async () => {
    store([[entry('a'), entry('b')], [], [entry('c')]], 3, ['一', '二', '三']);
    const asked: string[] = [];
    await mount((t) => {
      asked.push(t);
      return false;
    });
    await act(async () => all('[data-action="category-delete"]')[1].click());
    expect(asked).toEqual([]);
    expect(shellCategoryNames().slice(0, 2)).toEqual(['一', '三']);
    expect(visibleShellCategoryCount()).toBe(2);
    await act(async () => all('[data-action="category-delete"]')[0].click());
    expect(asked).toEqual(['删除「一」？该分类里的 2 个图标会一起移除。']);
    expect(loadShellCategories()[0].map((e) => e.id)).toEqual(['a', 'b']);
  });

  it('moves the chosen icon to the front, clears, and disables the choice of an empty category', async () => {
    store([[entry('a'), entry('b')], []], 2);
    await mount();
    const select = q('[data-category-row="0"] select') as HTMLSelectElement;
    expect([...select.options].map((o) => o.textContent)).toEqual(['图标a', '图标b']);
    await act(async () => {
      select.value = 'b';
      select.dispatchEvent(new Event('change', { bubbles: true }));
    });
    expect(loadShellCategories()[0].map((e) => e.id)).toEqual(['b', 'a']);
    const empty = q('[data-category-row="1"] select') as HTMLSelectElement;
    expect(empty.disabled).toBe(true);
    expect([...empty.options].map((o) => o.textContent)).toEqual(['分类图标']);
    await act(async () => q('[data-category-row="0"] [data-action="category-clear"]')!.click());
    expect(loadShellCategories()[0]).toEqual([]);
    expect(q('[data-category-row="0"] .shell-cats-fill')!.textContent).toBe('0/15');
  });
});
