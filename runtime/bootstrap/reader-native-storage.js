// Reader database client. The page server inserts this text first into the page's head, so it
// also defines the call table the other two bootstrap scripts use (they run after it).
(function () {
  'use strict';

  // One table of calls waiting for answers on one script channel, settled by "id".
  function callTable(channelName, prefix) {
    var pending = new Map();
    var count = 0;
    return {
      call: function (message) {
        return new Promise(function (resolve, reject) {
          count += 1;
          var id = prefix + '-' + count;
          var channel = window[channelName];
          if (!channel || typeof channel.postMessage !== 'function') {
            reject(new Error('The ' + channelName + ' channel is unavailable.'));
            return;
          }
          pending.set(id, { resolve: resolve, reject: reject });
          message.id = id;
          try {
            channel.postMessage(JSON.stringify(message));
          } catch (failure) {
            pending.delete(id);
            reject(failure);
          }
        });
      },
      // The host answers with an object, or with the JSON text of one.
      settle: function (answer) {
        var value = answer;
        if (typeof value === 'string') {
          try {
            value = JSON.parse(value);
          } catch (ignored) {
            return;
          }
        }
        if (!value || typeof value !== 'object' || !pending.has(value.id)) {
          return;
        }
        var call = pending.get(value.id);
        pending.delete(value.id);
        if (Object.prototype.hasOwnProperty.call(value, 'error')) {
          var error = new Error(String(value.error));
          if (value.code !== undefined) error.code = value.code;
          if (value.details !== undefined) error.details = value.details;
          call.reject(error);
        } else {
          call.resolve(value.value === undefined ? null : value.value);
        }
      },
    };
  }

  Object.defineProperty(window, 'tessikReaderCallTable', { value: callTable });

  var storage = callTable('TessikReaderStorage', 'sql');
  window.tessikReaderNativeSqliteRespond = storage.settle;
  // request({operation, statement?, values?}) → the database's value.
  window.tessikReaderNativeStorage = {
    request: function (message) {
      var copy = { operation: message.operation };
      if (message.statement !== undefined) copy.statement = message.statement;
      if (message.values !== undefined) copy.values = message.values;
      return storage.call(copy);
    },
  };
})();
