// A classic script that runs before the runtime's modules: the host may call receive() as soon
// as the page's scripts start, so it has to exist from here on, return at once, never throw,
// and keep every command until the runtime takes over.
(function () {
  'use strict';
  var queue = [];
  var target = null;

  function deliver(text) {
    try {
      var pending = target(text);
      if (pending && typeof pending.catch === 'function') {
        pending.catch(function () {});
      }
    } catch (ignored) {
      // The protocol answers every failure itself; nothing may escape into the host's script.
    }
  }

  // When the runtime's modules cannot be loaded at all (a missing file), nothing else would
  // ever settle the host's wait for readiness: say so here, once.
  var failed = false;
  window.addEventListener(
    'error',
    function (event) {
      var element = event && event.target;
      if (target || failed || !element || element.tagName !== 'SCRIPT') return;
      failed = true;
      try {
        window.TessikReaderHost.postMessage(
          JSON.stringify({
            channel: 'tessik-reader',
            version: 1,
            kind: 'event',
            event: 'runtime.error',
            value: 'The reader runtime could not be loaded.',
            sessionId: null,
            sequence: Date.now() * 1000,
          }),
        );
      } catch (ignored) {
        // Without the host's channel there is no one to tell.
      }
    },
    true,
  );

  window.tessikReaderRuntime = {
    receive: function (text) {
      if (target) {
        deliver(text);
      } else {
        queue.push(text);
      }
    },
    // The runtime's modules hand over their receiver once they can take commands.
    attach: function (receiver) {
      target = receiver;
      var waiting = queue;
      queue = [];
      waiting.forEach(deliver);
    },
  };
})();
