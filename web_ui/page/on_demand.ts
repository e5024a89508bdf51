// Views that the window's first picture does not show live in bundle parts of their own: the page
// starts without reading, compiling and styling them, and each is fetched when first drawn (or
// ahead of that by `preload`, once the start is over).
import { h, type ComponentType, type FunctionComponent } from 'preact';
import { useEffect, useState } from 'preact/hooks';

export interface OnDemandView<P> extends FunctionComponent<P> {
  /** Fetches the view's part now; settles once it can be drawn. */
  preload(): Promise<void>;
}

export function onDemand<P extends object>(load: () => Promise<ComponentType<P>>): OnDemandView<P> {
  let view: ComponentType<P> | undefined;
  let loading: Promise<void> | undefined;
  const preload = (): Promise<void> =>
    (loading ??= load().then(
      (v) => {
        view = v;
      },
      (e: unknown) => {
        loading = undefined; // the next drawing tries again
        throw e;
      },
    ));

  function OnDemand(props: P) {
    const [, setLoaded] = useState(0);
    const [failure, setFailure] = useState<{ error: unknown } | null>(null);
    const drawnWithView = view !== undefined;
    useEffect(() => {
      if (view) {
        // The part came in between the first drawing, which had nothing to show, and now.
        if (!drawnWithView) setLoaded(1);
        return;
      }
      let live = true;
      preload().then(
        () => live && setLoaded(1),
        (error: unknown) => live && setFailure({ error }),
      );
      return () => {
        live = false;
      };
    }, []);
    // A part that cannot be fetched is a fault of the build: the window's error screen says so.
    if (failure) throw failure.error instanceof Error ? failure.error : new Error(String(failure.error));
    return view ? h(view as ComponentType<any>, props) : null;
  }
  OnDemand.preload = preload;
  return OnDemand;
}

/** Fetches every one of `views` ahead of its first drawing, a failure left for that drawing;
 * settles when all have settled. */
export async function preloadAll(views: readonly OnDemandView<any>[]): Promise<void> {
  await Promise.all(views.map((v) => v.preload().catch(() => {})));
}
