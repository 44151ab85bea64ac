// window.__TESVANE__ for the page. A reply is the envelope text of reply_envelope(); errors reject
// with the bare text.
(function () {
  "use strict";
  if (window.__TESVANE__) return;
  var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tesvane;
  var callbacks = new Map();
  var nextCallback = 1;
  var nextCall = 1;
  function transformCallback(fn, once) {
    var id = nextCallback++;
    callbacks.set(id, { fn: fn, once: !!once });
    return id;
  }
  function runCallback(id, value) {
    var entry = callbacks.get(id);
    if (!entry) return;
    if (entry.once) callbacks.delete(id);
    entry.fn(value);
  }
  function invoke(cmd, args) {
    if (args === undefined) args = {};
    if (!handler) return Promise.reject("the desktop bridge is not available");
    var text;
    try {
      text = JSON.stringify({ id: nextCall++, cmd: cmd, args: args });
    } catch (e) {
      return Promise.reject(String(e));
    }
    return handler.postMessage(text).then(function (reply) {
      var envelope = JSON.parse(reply);
      if (envelope.ok) return envelope.value;
      throw envelope.error;
    });
  }
  Object.defineProperty(window, "__TESVANE__", {
    value: Object.freeze({ invoke: invoke, transformCallback: transformCallback, runCallback: runCallback }),
    writable: false,
    configurable: false
  });
})();
