// A stand-in for the page host's reader database service: a real SQLite file behind the same
// rules the service applies (open counting, scripts without values, write batches only inside
// "begin"…"commit", the rollback-required state, the statements the page may run), answering by
// "id" through the page function the storage bootstrap defines.
import Database from 'better-sqlite3';

const WRITE = /^\s*(INSERT|UPDATE|DELETE|REPLACE)\b/i;
const MAX_BATCH_BYTES = 262144;
// The longest statement text: as long as a whole batch.
const MAX_STATEMENT_BYTES = MAX_BATCH_BYTES;

// What the service lets the page run: reads, writes, and the CREATE TABLE and CREATE INDEX of
// the migrations; anything else is "not authorized". The service decides by what SQLite
// compiles; here the kind of a statement is read from its first words (a WITH clause is refused
// outright, where the service refuses only the recursive ones).
const PAGE_STATEMENT =
  /^\s*(SELECT|INSERT|UPDATE|DELETE|REPLACE|CREATE\s+TABLE|CREATE\s+(UNIQUE\s+)?INDEX)\b/i;
// The functions of the runtime's statements, the only ones the service lets the page call.
const PAGE_FUNCTIONS = new Set([
  'coalesce',
  'count',
  'like',
  'max',
  'json_array',
  'json_group_array',
  '->>',
]);
// Functions SQLite expands in place, so that no plan names them.
const INLINE_FUNCTION = /\b(coalesce|ifnull|iif|likely|unlikely|likelihood)\s*\(/gi;
const CALL_OPCODE = /^(Function|PureFunc|Agg[A-Za-z0-9]*)$/;
// The pieces of SQL text that tell where a statement ends and what is code.
const TOKEN = new RegExp(
  [
    "'(?:[^']|'')*'", // a quoted text
    '"(?:[^"]|"")*"|`(?:[^`]|``)*`|\\[[^\\]]*\\]', // a quoted name
    '--[^\\n]*|/\\*[\\s\\S]*?(?:\\*/|$)', // a comment
    ';', // the end of a statement
    "[^'\"`[;/-]+|[\\s\\S]", // code
  ].join('|'),
  'g',
);

export class SqliteHost {
  constructor(path) {
    this.path = path;
    this.connection = null;
    this.openCount = 0;
    this.inTransaction = false;
    this.rollbackRequired = false;
    this.log = [];
    // Statement texts already found allowed: the same text calls the same functions, and
    // explaining a statement of many rows again for every batch would make large writes slow
    // here where the service's authorizer costs nothing.
    this.allowed = new Set();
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
      for (const part of statementsOf(statement)) {
        this.authorize(part);
        this.connection.exec(part.text);
      }
    } else {
      this.authorizeOne(statement, values);
      this.connection.prepare(statement).run(...bindable(values));
    }
    return null;
  }

  query({ statement, values }) {
    this.requireConnection();
    checkStatement(statement, values);
    this.authorizeOne(statement, values ?? []);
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
      for (const write of writes) {
        this.authorizeOne(write.statement, write.values);
        this.connection.prepare(write.statement).run(...write.values);
      }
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

  authorizeOne(statement, values) {
    const parts = statementsOf(statement);
    // More than one statement fails as the service's does, when it is prepared.
    if (parts.length === 1) this.authorize(parts[0], values);
  }

  // Refuses what the service's authorizer refuses, with SQLite's texts.
  authorize({ text, code }, values = []) {
    if (this.allowed.has(text)) return;
    if (!PAGE_STATEMENT.test(code)) throw new Error('not authorized');
    const called = [...code.matchAll(INLINE_FUNCTION)].map((match) => match[1]);
    const plan = this.connection.prepare(`EXPLAIN ${text}`).all(...bindable(values));
    for (const step of plan) {
      if (CALL_OPCODE.test(step.opcode)) called.push(String(step.p4).replace(/\(.*$/, ''));
    }
    const refused = called.find((name) => !PAGE_FUNCTIONS.has(name.toLowerCase()));
    if (refused !== undefined) throw new Error(`not authorized to use function: ${refused}`);
    if (this.allowed.size >= 1000) this.allowed.clear();
    this.allowed.add(text);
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
  if (Buffer.byteLength(statement) > MAX_STATEMENT_BYTES) {
    throw new Error('SQLite statement is too long');
  }
}

// The statements of a script, split where SQLite ends them, each with its code apart: the text
// with quoted texts and names and comments blanked. Empty statements are left out.
function statementsOf(script) {
  const statements = [];
  let text = '';
  let code = '';
  for (const [token] of script.matchAll(TOKEN)) {
    if (token === ';') {
      statements.push({ text, code });
      text = '';
      code = '';
      continue;
    }
    text += token;
    code += /^(['"`[]|--|\/\*)/.test(token) ? ' ' : token;
  }
  statements.push({ text, code });
  return statements.filter((statement) => statement.code.trim());
}

// better-sqlite3 refuses booleans where the service's binding would take them as integers.
function bindable(values) {
  return values.map((value) => (typeof value === 'boolean' ? Number(value) : value));
}
