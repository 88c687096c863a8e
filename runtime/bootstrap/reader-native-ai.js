// Saved AI key client: asks whether a key is saved, or removes it.
(function () {
  'use strict';
  var ai = window.tessikReaderCallTable('TessikReaderAi', 'ai');
  window.tessikReaderNativeAiRespond = ai.settle;
  window.tessikReaderNativeAi = {
    request: function (method, options) {
      return ai.call({ method: method, options: options || {} });
    },
  };
})();
