import { createStore } from "zustand/vanilla";
import { useStore } from "zustand";

// A place of its own a screen gives the notices, where they cover none of its work (the studio's
// palette and canvas leave no corner free): the notices stand there instead of over the page.
export const toastDockStore = createStore<{ dock: HTMLElement | null }>(() => ({ dock: null }));

export function useToastDock(): HTMLElement | null {
  return useStore(toastDockStore, (s) => s.dock);
}

// The ref of the dock's element: registered while it is on screen.
export function toastDockRef(el: HTMLElement | null): void {
  toastDockStore.setState({ dock: el });
}
