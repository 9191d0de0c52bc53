// The page side of the command bridge, added to the page before any of its own scripts run.
// Calls go to the host as one JSON text per message; the host answers by calling receive() with
// one record per reply or event, whose value (or error, or event payload) comes as JSON text in
// "json": parsing it is much cheaper than compiling a large value as a script literal. Events go
// to every page; the listeners registered here for the event's name get them.
(function () {
  "use strict";
  if (window.__QEP_BRIDGE__) return;
  var channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.qep;
  var pending = new Map();
  var callbacks = new Map();
  var next = 1;

  function invoke(cmd, args) {
    return new Promise(function (resolve, reject) {
      var id = next++;
      pending.set(id, { resolve: resolve, reject: reject });
      try {
        channel.postMessage(JSON.stringify({ id: id, cmd: cmd, args: args === undefined ? {} : args }));
      } catch (error) {
        pending.delete(id);
        reject(String(error));
      }
    });
  }

  function registerListener(event, fn) {
    var id = next++;
    callbacks.set(id, { event: event, fn: fn });
    return id;
  }

  function unregisterListener(id) {
    callbacks.delete(id);
  }

  function receive(message) {
    if (message.kind === "reply") {
      var call = pending.get(message.id);
      if (!call) return;
      pending.delete(message.id);
      var value;
      try {
        value = JSON.parse(message.json);
      } catch (error) {
        // A caller must never be left waiting, not even on a broken answer.
        call.reject(String(error));
        return;
      }
      if (message.ok) call.resolve(value);
      else call.reject(value);
    } else if (message.kind === "event") {
      var payload = JSON.parse(message.json);
      callbacks.forEach(function (listener, id) {
        if (listener.event !== message.event) return;
        try {
          listener.fn({ event: message.event, id: id, payload: payload });
        } catch (error) {
          // One failing listener must not keep the event from the others.
          setTimeout(function () {
            throw error;
          });
        }
      });
    }
  }

  Object.defineProperty(window, "__QEP_BRIDGE__", {
    value: Object.freeze({
      invoke: invoke,
      registerListener: registerListener,
      unregisterListener: unregisterListener,
      receive: receive,
    }),
    writable: false,
    configurable: false,
  });
})();
