// Added to every page by the opener plugin: links meant for a new window (target "_blank", or
// Ctrl/Shift held) open in the system browser instead of the web view. The page's own click
// handlers go first: a click they handled is left alone.
(function () {
  "use strict";
  window.addEventListener("click", function (event) {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    var link = event.target && event.target.closest ? event.target.closest("a") : null;
    if (!link || !link.href) return;
    if (!(link.target === "_blank" || event.ctrlKey || event.shiftKey)) return;
    var url;
    try {
      url = new URL(link.href, window.location.href);
    } catch (error) {
      return;
    }
    if (["http:", "https:", "mailto:", "tel:"].indexOf(url.protocol) < 0) return;
    event.preventDefault();
    window.__QEP_BRIDGE__.invoke("plugin:opener|open_url", { url: url.href }).catch(function (error) {
      console.error(error);
    });
  });
})();
