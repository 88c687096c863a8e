// A stand-in for the page host's reader database service: a real SQLite file behind the same
// rules the service applies (open counting, scripts without values, write batches only inside
// "begin"…"commit", the rollback-required state), answering by "id" through the page function
// the storage bootstrap defines.
import Database from 'better-sqlite3';

const WRITE = /^\s*(INSERT|UPDATE|DELETE|REPLACE)\b/i;
const MAX_BATCH_BYTES = 262144;

export class SqliteHost {
  constructor(path) {
    this.path = path;
    this.connection = null;
    this.openCount = 0;
    this.inTransaction = false;
    this.rollbackRequired = false;
    this.log = [];
  }

  // The channel: one JSON text in, one answer later through respond().
  channel(respond) {
    return {
      postMessage: (text) => {
        const message = JSON.parse(text);
        setImmediate(() => {
          try {
            respond(JSON.stringify({ id: message.id, value: this.request(message) }));
          } catch (failure) {
            respond(JSON.stringify({ id: message.id, error: String(failure.message) }));
          }
        });
      },
    };
  }

  request(message) {
    const { operation } = message;
    this.log.push(operation);
    if (this.rollbackRequired && !['rollback', 'close', 'dispose'].includes(operation)) {
      throw new Error('SQLite transaction failed; rollback required');
    }
    switch (operation) {
      case 'open':
        return this.open();
      case 'execute':
      case 'run':
        return this.run(message);
      case 'query':
        return this.query(message);
      case 'batch':
        return this.batch(message);
      case 'begin':
        return this.begin();
      case 'commit':
        return this.commit();
      case 'rollback':
        return this.rollback();
      case 'close':
        return this.close();
      default:
        throw new Error('Unknown native SQLite operation');
    }
  }

  open() {
    if (!this.connection) {
      this.connection = new Database(this.path);
      this.connection.pragma('busy_timeout = 5000');
      this.connection.pragma('foreign_keys = ON');
      if (this.connection.pragma('user_version', { simple: true }) === 0) {
        this.connection.pragma('user_version = 1');
      }
    }
    this.openCount += 1;
    return null;
  }

  requireConnection() {
    if (!this.connection) throw new Error('Native SQLite is not open');
  }

  run({ statement, values }) {
    this.requireConnection();
    checkStatement(statement, values);
    if (values === undefined) {
      this.connection.exec(statement);
    } else {
      this.connection.prepare(statement).run(...bindable(values));
    }
    return null;
  }

  query({ statement, values }) {
    this.requireConnection();
    checkStatement(statement, values);
    const prepared = this.connection.prepare(statement);
    const rows = prepared.reader ? prepared.all(...bindable(values ?? [])) : [];
    if (!prepared.reader) prepared.run(...bindable(values ?? []));
    return rows.map((row) =>
      Object.fromEntries(
        Object.entries(row).map(([key, value]) => [
          key,
          Buffer.isBuffer(value) ? [...value] : typeof value === 'bigint' ? Number(value) : value,
        ]),
      ),
    );
  }

  batch({ statement }) {
    if (!this.connection || !this.inTransaction) {
      throw new Error('SQLite batch requires an open transaction');
    }
    try {
      if (typeof statement !== 'string' || Buffer.byteLength(statement) > MAX_BATCH_BYTES) {
        throw new Error('payload');
      }
      const writes = JSON.parse(statement);
      if (!Array.isArray(writes) || writes.length < 1 || writes.length > 64)
        throw new Error('count');
      for (const write of writes) {
        const valid =
          write &&
          typeof write === 'object' &&
          typeof write.statement === 'string' &&
          WRITE.test(write.statement) &&
          Array.isArray(write.values) &&
          write.values.length <= 999 &&
          write.values.every(
            (value) =>
              value === null ||
              typeof value === 'string' ||
              (typeof value === 'number' && Number.isFinite(value)),
          );
        if (!valid) throw new Error('write');
      }
      for (const write of writes) this.connection.prepare(write.statement).run(...write.values);
    } catch (failure) {
      // The service hides why a batch failed; this shows it while a test is being debugged.
      if (process.env.SQLITE_HOST_DEBUG) console.error(failure);
      this.rollbackRequired = true;
      if (this.connection.inTransaction) {
        try {
          this.connection.exec('ROLLBACK');
        } catch {
          // The service ignores a failed rollback here too.
        }
      }
      this.inTransaction = this.connection.inTransaction;
      throw new Error('Native SQLite write batch failed; rollback required');
    }
    return null;
  }

  begin() {
    if (!this.connection || this.inTransaction) throw new Error('Invalid transaction');
    this.connection.exec('BEGIN IMMEDIATE');
    this.inTransaction = true;
    return null;
  }

  commit() {
    if (!this.connection || !this.inTransaction) throw new Error('No transaction');
    this.connection.exec('COMMIT');
    this.inTransaction = false;
    return null;
  }

  rollback() {
    if (this.connection && this.connection.inTransaction) this.connection.exec('ROLLBACK');
    this.inTransaction = false;
    this.rollbackRequired = false;
    return null;
  }

  close() {
    if (this.openCount > 0) this.openCount -= 1;
    if (this.openCount === 0) {
      if (this.connection && this.inTransaction) this.connection.exec('ROLLBACK');
      this.inTransaction = false;
      this.rollbackRequired = false;
      this.connection?.close();
      this.connection = null;
    }
    return null;
  }
}

function checkStatement(statement, values) {
  if (typeof statement !== 'string') throw new TypeError('statement must be a text');
  if (values !== undefined && !Array.isArray(values))
    throw new TypeError('values must be an array');
}

// better-sqlite3 refuses booleans where the service's binding would take them as integers.
function bindable(values) {
  return values.map((value) => (typeof value === 'boolean' ? Number(value) : value));
}
