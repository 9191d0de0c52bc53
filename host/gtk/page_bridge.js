// The page side of the command bridge, added to the page before any of its own scripts run.
// Calls go to the host as one JSON text per message; the host answers by calling receive() with
// one record per reply or event. Its value (or error, or event payload) comes as JSON text in
// "json": parsing it is much cheaper than compiling a large value as a script literal. A large
// reply comes as an address in "url" instead, where the host holds its JSON text for one fetch: a
// worker fetches and parses it and hands the value over in slices, so the page stays responsive
// while tens of megabytes arrive. Replies are settled as their values are ready, as the host's
// commands finish in their own time; an event waits until every reply that came before it has
// been handed over, and whatever came after a waiting event waits behind it. Events go to every
// page; the listeners registered here for the event's name get them.
(function () {
  "use strict";
  if (window.__QEP_BRIDGE__) return;
  var channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.qep;
  var pending = new Map();
  var callbacks = new Map();
  var next = 1;
  // Messages that wait behind an event, and the fetched replies not handed over yet.
  var held = [];
  var fetching = 0;
  var RELEASE_MS = 8;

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

  // The worker: fetches and parses one text, then posts the value in pieces: first the value with
  // its long lists emptied (the value itself when it is a list, else the lists it holds at the
  // top), then the lists' items, SLICE at a time, then the end. The strings of LONG_TEXT
  // characters or more in a slice travel joined into one text and are cut out again on the page:
  // a few large texts instead of thousands of small ones, which the page's heap takes over
  // without long pauses.
  function answerWorker() {
    var SLICE = 100;
    var LONG_TEXT = 256;

    function slice(items) {
      var texts = [];
      var places = [];
      var length = 0;
      function lift(holder, key, path) {
        var item = holder[key];
        if (typeof item === "string" && item.length >= LONG_TEXT) {
          texts.push(item);
          places.push({ path: path, start: length, end: length + item.length });
          length += item.length;
          holder[key] = null;
        } else if (item !== null && typeof item === "object") {
          Object.keys(item).forEach(function (inner) {
            lift(item, inner, path.concat([inner]));
          });
        }
      }
      for (var i = 0; i < items.length; i += 1) lift(items, i, [i]);
      return { items: items, text: texts.join(""), places: places };
    }

    function post(value) {
      var lists = [];
      var head = value;
      if (Array.isArray(value)) {
        lists.push({ key: null, items: value });
        head = [];
      } else if (value !== null && typeof value === "object") {
        // Emptied in place, so the record keeps its keys in their order.
        Object.keys(value).forEach(function (key) {
          if (Array.isArray(value[key]) && value[key].length > SLICE) {
            lists.push({ key: key, items: value[key] });
            value[key] = [];
          }
        });
      }
      self.postMessage({ head: head });
      lists.forEach(function (list) {
        for (var at = 0; at < list.items.length; at += SLICE) {
          var piece = slice(list.items.slice(at, at + SLICE));
          piece.key = list.key;
          self.postMessage(piece);
        }
      });
      self.postMessage({ done: true });
    }

    self.onmessage = function (event) {
      var url = event.data.url;
      fetch(url)
        .then(function (response) {
          if (!response.ok) throw "The answer at " + url + " could not be read (" + response.status + ").";
          return response.arrayBuffer();
        })
        .then(function (bytes) {
          post(JSON.parse(new TextDecoder().decode(bytes)));
        })
        .catch(function (error) {
          self.postMessage({ error: String(error) });
        });
    };
  }

  var workerSource = null;

  function takePiece(load, data) {
    if (data.head !== undefined) {
      load.value = data.head;
      return;
    }
    data.places.forEach(function (place) {
      var holder = data.items;
      var path = place.path;
      for (var step = 0; step < path.length - 1; step += 1) holder = holder[path[step]];
      holder[path[path.length - 1]] = data.text.substring(place.start, place.end);
    });
    var list = data.key === null ? load.value : load.value[data.key];
    for (var i = 0; i < data.items.length; i += 1) list.push(data.items[i]);
  }

  // Each answer gets a worker of its own, so a small one is not kept waiting behind a large one.
  function fetchValue(url) {
    return new Promise(function (resolve, reject) {
      if (!workerSource) {
        var source = "(" + answerWorker.toString() + ")();";
        workerSource = URL.createObjectURL(new Blob([source], { type: "text/javascript" }));
      }
      var worker = new Worker(workerSource);
      var load = { value: undefined };
      function end(failure) {
        worker.terminate();
        if (failure === undefined) resolve(load.value);
        else reject(failure);
      }
      worker.onmessage = function (event) {
        var data = event.data;
        if (data.error !== undefined) end(data.error);
        else if (data.done) end();
        else takePiece(load, data);
      };
      worker.onerror = function (event) {
        event.preventDefault();
        end(String(event.message || "The answer at " + url + " could not be read."));
      };
      // The worker runs from a blob: address, against which a relative address means nothing.
      worker.postMessage({ url: new URL(url, location.href).href });
    });
  }

  function settle(call, ok, value) {
    if (ok) call.resolve(value);
    else call.reject(value);
  }

  function handle(message) {
    if (message.kind === "reply") {
      var call = pending.get(message.id);
      if (!call) return;
      pending.delete(message.id);
      if (message.url !== undefined) {
        fetching += 1;
        fetchValue(message.url)
          .then(
            function (value) {
              settle(call, message.ok, value);
            },
            function (error) {
              // A caller must never be left waiting, not even on an answer that cannot be read.
              call.reject(String(error));
            },
          )
          .then(function () {
            fetching -= 1;
            release();
          });
        return;
      }
      var value;
      try {
        value = JSON.parse(message.json);
      } catch (error) {
        call.reject(String(error));
        return;
      }
      settle(call, message.ok, value);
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

  function mustWait(message) {
    return message.kind === "event" && fetching > 0;
  }

  function handleNow(message) {
    try {
      handle(message);
    } catch (error) {
      // A message that cannot be read must not hold back the ones after it.
      setTimeout(function () {
        throw error;
      });
    }
  }

  // Hands over the held messages that may go now, a few milliseconds' worth per task, so a pile of
  // them never holds the page.
  var releasing = false;
  function release() {
    if (releasing) return;
    var started = performance.now();
    while (held.length > 0 && !mustWait(held[0])) {
      if (performance.now() - started > RELEASE_MS) {
        releasing = true;
        setTimeout(function () {
          releasing = false;
          release();
        });
        return;
      }
      handleNow(held.shift());
    }
  }

  function receive(message) {
    if (held.length > 0 || mustWait(message)) held.push(message);
    else handleNow(message);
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
