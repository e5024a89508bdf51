// Views fetched on demand: drawn with their props once their part is in, fetched once however
// often drawn, and a part that cannot be fetched reaches the error boundary and is tried again.
import { Component, render, type ComponentChildren } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { onDemand, preloadAll } from '../page/on_demand';

type Deferred<T> = { promise: Promise<T>; resolve: (v: T) => void; reject: (e: unknown) => void };
function deferred<T>(): Deferred<T> {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((r, j) => {
    resolve = r;
    reject = j;
  });
  return { promise, resolve, reject };
}

function Greeting({ name, children }: { name: string; children?: ComponentChildren }) {
  return (
    <p data-greeting>
      hello {name}
      {children}
    </p>
  );
}

class Boundary extends Component<{ children?: ComponentChildren }, { error: unknown }> {
  state = { error: null as unknown };
  componentDidCatch(error: unknown) {
    this.setState({ error });
  }
  render() {
    return this.state.error ? <p data-failed>{String((this.state.error as Error).message)}</p> : this.props.children;
  }
}

let host: HTMLElement;
const draw = (node: preact.ComponentChild) => act(() => render(node, host));
beforeEach(() => {
  host = document.createElement('div');
  document.body.appendChild(host);
});
afterEach(() => {
  render(null, host);
  host.remove();
});

describe('views fetched on demand', () => {
  it('draws nothing until the part is in, then the view with its props and children', async () => {
    const part = deferred<typeof Greeting>();
    let loads = 0;
    const View = onDemand(() => {
      loads++;
      return part.promise;
    });
    await draw(<View name="ann">!</View>);
    expect(host.innerHTML).toBe('');
    await act(async () => {
      part.resolve(Greeting);
      await View.preload(); // the same fetch the drawing waits for
    });
    expect(host.querySelector('[data-greeting]')?.textContent).toBe('hello ann!');
    // drawn again, elsewhere and with other props: no second fetch, drawn at once
    await draw(
      <div>
        <View name="bo" />
        <View name="cy" />
      </div>,
    );
    expect([...host.querySelectorAll('[data-greeting]')].map((e) => e.textContent)).toEqual(['hello bo', 'hello cy']);
    expect(loads).toBe(1);
  });

  it('preloading fetches once and the first drawing is then immediate', async () => {
    let loads = 0;
    const View = onDemand(async () => {
      loads++;
      return Greeting;
    });
    await Promise.all([preloadAll([View]), preloadAll([View])]);
    expect(loads).toBe(1);
    render(<View name="di" />, host); // no act: nothing is left to wait for
    expect(host.querySelector('[data-greeting]')?.textContent).toBe('hello di');
  });

  it('draws the view when the part comes in between its first drawing and that drawing\'s effects', async () => {
    // A preload already on its way (the start's, say) finishes while the view waits for its
    // effects: a loaded machine runs them a frame or more after the drawing.
    const part = deferred<typeof Greeting>();
    const View = onDemand(() => part.promise);
    const preloading = View.preload();
    render(<View name="gus" />, host); // no act: the effects wait for the next frame
    expect(host.innerHTML).toBe('');
    part.resolve(Greeting);
    await preloading;
    await new Promise((r) => setTimeout(r, 200)); // the frame, and the effects after it
    await act(async () => {});
    expect(host.querySelector('[data-greeting]')?.textContent).toBe('hello gus');
  });

  it('a view taken away before its part is in draws nothing later and leaves no error', async () => {
    const part = deferred<typeof Greeting>();
    const View = onDemand(() => part.promise);
    await draw(<View name="ed" />);
    await draw(null);
    await act(async () => {
      part.resolve(Greeting);
      await View.preload();
    });
    expect(host.innerHTML).toBe('');
  });

  it.each([
    ['an Error', new Error('part missing'), 'part missing'],
    ['a text', 'no such file', 'no such file'],
  ])('a part that fails with %s reaches the error boundary, and the next drawing fetches again', async (_, why, text) => {
    let loads = 0;
    const View = onDemand(() => (++loads === 1 ? Promise.reject(why) : Promise.resolve(Greeting)));
    await draw(
      <Boundary>
        <View name="fy" />
      </Boundary>,
    );
    await act(async () => {});
    expect(host.querySelector('[data-failed]')?.textContent).toBe(text);
    await draw(null);
    await draw(<View name="fy" />);
    await act(async () => {});
    expect(host.querySelector('[data-greeting]')?.textContent).toBe('hello fy');
    expect(loads).toBe(2);
    // a preload of a part that fails settles without an error
    const Broken = onDemand(() => Promise.reject(new Error('gone')));
    await expect(preloadAll([Broken])).resolves.toBeUndefined();
  });
});
