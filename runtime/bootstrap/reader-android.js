// Native plugin client. Runs after the page globals for the speech files, the platform flavour
// and the native file address are set.
(function () {
  'use strict';
  var plugins = window.tessikReaderCallTable('TessikReaderAndroid', 'native');
  var listeners = new Map();

  window.tessikReaderAndroidRespond = plugins.settle;

  // Native events of this workspace's scope; the host has already dropped other scopes'.
  window.tessikReaderAndroidEvent = function (event) {
    var value = event;
    if (typeof value === 'string') {
      try {
        value = JSON.parse(value);
      } catch (ignored) {
        return;
      }
    }
    if (!value || typeof value !== 'object') return;
    var key = value.plugin + '\n' + value.event;
    (listeners.get(key) || []).slice().forEach(function (listener) {
      try {
        listener(value.value);
      } catch (ignored) {
        // One listener's fault must not keep the event from the others.
      }
    });
  };

  window.tessikReaderNative = {
    platform: window.tessikReaderNativePlatform,
    fileBase: window.tessikReaderNativeFileBase,
    speechBase: window.tessikReaderDesktopSpeechBase,
    request: function (plugin, method, options) {
      return plugins.call({ plugin: plugin, method: method, options: options || {} });
    },
    // Returns a function that removes the listener again.
    addListener: function (plugin, event, listener) {
      var key = plugin + '\n' + event;
      var list = listeners.get(key) || [];
      list.push(listener);
      listeners.set(key, list);
      return function () {
        var current = listeners.get(key) || [];
        listeners.set(
          key,
          current.filter(function (item) {
            return item !== listener;
          }),
        );
      };
    },
  };
})();
