import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import * as esc from '../frame/escape';

beforeEach(() => {
  esc.resetEscapeStack();
  document.body.innerHTML = '';
});

afterEach(() => {
  document.body.innerHTML = '';
});

function press(target: EventTarget = document.body, prevented = false) {
  const e = new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true });
  if (prevented) e.preventDefault();
  target.dispatchEvent(e);
  return e;
}

// Each case registers views in order (name, priority), optionally opens an unregistered overlay
// or focuses a field, then presses Escape a number of times; `closed` lists who answered.
interface Case {
  name: string;
  views: [string, number][];
  overlay?: boolean;
  target?: 'input' | 'textarea' | 'select' | 'editable';
  presses: number;
  closed: string[];
}

const cases: Case[] = [
  { name: 'nothing registered', views: [], presses: 1, closed: [] },
  { name: 'a dialog over a page closes first, then the page', views: [['page', 10], ['dialog', 20]], presses: 2, closed: ['dialog', 'page'] },
  { name: 'the dialog wins even when the page registered later', views: [['dialog', 20], ['page', 10]], presses: 1, closed: ['dialog'] },
  { name: 'two dialogs: the later one', views: [['first', 20], ['second', 20]], presses: 2, closed: ['second', 'first'] },
  { name: 'critical before a later dialog', views: [['critical', 30], ['dialog', 20]], presses: 2, closed: ['critical', 'dialog'] },
  { name: 'a page under an unregistered overlay stays', views: [['page', 10]], overlay: true, presses: 2, closed: [] },
  { name: 'an overlay does not hold back a dialog', views: [['page', 10], ['dialog', 20]], overlay: true, presses: 2, closed: ['dialog'] },
  { name: 'Escape in a text field belongs to the field', views: [['dialog', 20]], target: 'input', presses: 1, closed: [] },
  { name: 'Escape in a text area belongs to it', views: [['dialog', 20]], target: 'textarea', presses: 1, closed: [] },
  { name: 'Escape in a select belongs to it', views: [['dialog', 20]], target: 'select', presses: 1, closed: [] },
  { name: 'Escape in an element edited in place', views: [['dialog', 20]], target: 'editable', presses: 1, closed: [] },
];

describe('Escape stack', () => {
  it.each(cases)('$name', ({ views, overlay, target, presses, closed }) => {
    const answered: string[] = [];
    const removers = new Map<string, () => void>();
    for (const [name, priority] of views) {
      removers.set(
        name,
        esc.registerEscapeHandler(() => {
          answered.push(name);
          removers.get(name)!(); // a view closes and goes away
        }, priority),
      );
    }
    if (overlay) {
      const o = document.createElement('div');
      o.setAttribute('data-esc-overlay', 'true');
      document.body.appendChild(o);
    }
    let el: HTMLElement = document.body;
    if (target) {
      el = document.createElement(target === 'editable' ? 'div' : target);
      if (target === 'editable') {
        el.contentEditable = 'true';
        // jsdom does not derive isContentEditable
        Object.defineProperty(el, 'isContentEditable', { value: true });
      }
      document.body.appendChild(el);
    }
    for (let i = 0; i < presses; i++) press(el);
    expect(answered).toEqual(closed);
  });

  it('answers one press with one view and marks the key as handled', () => {
    const a = vi.fn();
    const b = vi.fn();
    esc.registerEscapeHandler(a, 20);
    esc.registerEscapeHandler(b, 20);
    const e = press();
    expect(e.defaultPrevented).toBe(true);
    expect(b).toHaveBeenCalledTimes(1);
    expect(a).not.toHaveBeenCalled();
  });

  it('ignores a press another handler already took, and other keys', () => {
    const a = vi.fn();
    esc.registerEscapeHandler(a, 20);
    press(document.body, true);
    document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    expect(a).not.toHaveBeenCalled();
  });

  it('removing twice does nothing, and ids grow', () => {
    const off = esc.registerEscapeHandler(() => {}, 20);
    esc.registerEscapeHandler(() => {}, 20);
    off();
    off();
    expect(esc.escapeEntries()).toHaveLength(1);
    const ids = esc.escapeEntries().map((e) => e.id);
    esc.registerEscapeHandler(() => {}, 10);
    expect(esc.escapeEntries().at(-1)!.id).toBeGreaterThan(ids[0]);
  });

  it('picks by priority, then by the newest id', () => {
    const f = () => {};
    const table: [[number, number][], number | undefined][] = [
      [[], undefined],
      [[[1, 10], [2, 20], [3, 10]], 2],
      [[[1, 20], [2, 20]], 2],
      [[[5, 30], [6, 20], [7, 10]], 5],
      [[[9, 10], [3, 10]], 9],
    ];
    for (const [list, id] of table)
      expect(esc.pickEscapeEntry(list.map(([i, priority]) => ({ id: i, priority, onEscape: f })))?.id).toBe(id);
  });
});

describe('bindEscapeKey', () => {
  function View({ name, active, priority, log, tag }: { name: string; active: boolean; priority?: number; log: string[]; tag: string }) {
    esc.bindEscapeKey(() => log.push(`${name}:${tag}`), { active, priority });
    return null;
  }

  it('re-registers as the newest of its level when it turns active again, and calls the latest callback', () => {
    const host = document.createElement('div');
    document.body.appendChild(host);
    const log: string[] = [];
    const draw = (aActive: boolean, tag = 'v1') =>
      act(() =>
        render(
          <>
            <View name="a" active={aActive} log={log} tag={tag} />
            <View name="b" active={true} log={log} tag={tag} />
          </>,
          host,
        ),
      );
    draw(true);
    expect(esc.escapeEntries()).toHaveLength(2);
    press();
    expect(log).toEqual(['b:v1']); // b registered after a
    draw(false);
    expect(esc.escapeEntries()).toHaveLength(1);
    draw(true, 'v2'); // a is now the newest dialog
    press();
    expect(log).toEqual(['b:v1', 'a:v2']);
    const ids = esc.escapeEntries().map((e) => e.id);
    draw(true, 'v3'); // a changed callback does not re-register
    expect(esc.escapeEntries().map((e) => e.id)).toEqual(ids);
    press();
    expect(log.at(-1)).toBe('a:v3');
    act(() => render(null, host));
    expect(esc.escapeEntries()).toHaveLength(0);
  });

  it('a changed priority registers anew', () => {
    const host = document.createElement('div');
    document.body.appendChild(host);
    const log: string[] = [];
    act(() => render(<View name="p" active={true} priority={10} log={log} tag="x" />, host));
    const first = esc.escapeEntries()[0];
    act(() => render(<View name="p" active={true} priority={30} log={log} tag="x" />, host));
    expect(esc.escapeEntries()).toHaveLength(1);
    expect(esc.escapeEntries()[0].priority).toBe(30);
    expect(esc.escapeEntries()[0].id).toBeGreaterThan(first.id);
    act(() => render(null, host));
  });
});
