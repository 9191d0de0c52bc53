// jsdom lays nothing out. This makes the document's root scroll the page as it does in the window:
// it is the window's height (768 px), what it holds is taller than any list, and its scroll offset
// is only what a test, or a scrollTo() of the page, sets. Gives back the root; a test scrolls by
// setting its scrollTop and telling the window (a "scroll" event), and sets it back to 0 after.
export function stubScrollingRoot(): HTMLElement {
  let top = 0;
  const root = document.documentElement;
  Object.defineProperty(root, "scrollTop", {
    configurable: true,
    get: () => top,
    set: (value: number) => (top = value),
  });
  Object.defineProperty(root, "clientHeight", { configurable: true, get: () => window.innerHeight });
  Object.defineProperty(root, "scrollHeight", { configurable: true, get: () => 1_000_000 });
  root.scrollTo = ((options: ScrollToOptions) => (top = options.top ?? top)) as typeof root.scrollTo;
  return root;
}
