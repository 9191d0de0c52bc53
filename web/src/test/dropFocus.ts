// The engines the page runs in drop the focus to the page's body when the control that holds it is
// disabled; jsdom keeps it there. Gives a test that behaviour until the returned function is called.
export function dropFocusWhenDisabled(): () => void {
  const observer = new MutationObserver(() => {
    if (!document.activeElement?.matches(":disabled")) return;
    // jsdom's blur() refuses a disabled element; an element that takes the focus and goes away
    // leaves it on the body.
    const stand = document.createElement("span");
    stand.tabIndex = -1;
    document.body.append(stand);
    stand.focus();
    stand.remove();
  });
  observer.observe(document, { subtree: true, attributes: true, attributeFilter: ["disabled"] });
  return () => observer.disconnect();
}
