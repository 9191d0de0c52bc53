// jsdom lays nothing out. This makes the document's root scroll the page as it does in the window:
// it is the window's height (768 px), what it holds is taller than any list, and its scroll offset
// (the root's scrollTop, which is the window's scrollY) is only what a test, or a scrollTo() of the
// root or the window, sets. Gives back the root; a test scrolls by
// setting its scrollTop and telling the window (a "scroll" event), and sets it back to 0 after.
export function stubScrollingRoot(): HTMLElement {
  let top = 0;
  const root = document.documentElement;
  Object.defineProperty(root, "scrollTop", {
    configurable: true,
    get: () => top,
    set: (value: number) => (top = value),
  });
  Object.defineProperty(window, "scrollY", { configurable: true, get: () => top });
  Object.defineProperty(root, "clientHeight", { configurable: true, get: () => window.innerHeight });
  Object.defineProperty(root, "scrollHeight", { configurable: true, get: () => 1_000_000 });
  const scrollTo = ((options: ScrollToOptions) => (top = options.top ?? top)) as typeof root.scrollTo;
  root.scrollTo = scrollTo;
  window.scrollTo = scrollTo;
  return root;
}
