import { lazy, Suspense, useState, type ComponentType, type ReactNode } from "react";

const loaders: (() => Promise<unknown>)[] = [];

// A component whose script is loaded on first use, outside the entry script that the first
// screen waits for. Every such script is also requested once when the page is idle; once it is
// there, the component is drawn at once, in the same render that asks for it (a dialog opened
// by a key takes the keys typed right after it).
export function onDemand<P extends object>(load: () => Promise<ComponentType<P>>): ComponentType<P> {
  let loaded: ComponentType<P> | null = null;
  const fetch = () => load().then((component) => (loaded = component));
  loaders.push(fetch);
  const Lazy = lazy(() => fetch().then((component) => ({ default: component })));
  return function OnDemand(props: P) {
    // Chosen once per mount, so that the loading form is never swapped for the loaded one.
    const [Component] = useState<ComponentType<P>>(() => loaded ?? (Lazy as unknown as ComponentType<P>));
    return <Component {...props} />;
  };
}

// Requested once when the page is idle, so that later screen changes and dialogs are instant.
export function preloadOnDemand(): void {
  for (const load of loaders) load().catch(() => {});
}

// Mounts its on-demand children once `open` first holds and keeps them mounted after, as if they
// had been there from the start (what they keep while closed stays kept).
export function OnFirstOpen({ open, children }: { open: boolean; children: ReactNode }) {
  const [opened, setOpened] = useState(open);
  if (open && !opened) setOpened(true);
  return opened ? <Suspense fallback={null}>{children}</Suspense> : null;
}
