// The runtime's side of the reader database protocol. Every operation runs in turn: the
// service keeps one connection for the page, so a query sent while a transaction is open would
// join it, and a second "begin" would be refused.
import { RuntimeError } from '../errors.js';

const MAX_BATCH_WRITES = 64;
const MAX_BATCH_BYTES = 262144;
const MAX_VALUES = 999;
const WRITE = /^\s*(INSERT|UPDATE|DELETE|REPLACE)\b/i;

export class SqlClient {
  // request({operation, statement?, values?}) → Promise of the service's value.
  constructor(request) {
    this.request = request;
    this.turn = Promise.resolve();
  }

  open() {
    return this.serial(() => this.send({ operation: 'open' }));
  }

  close() {
    return this.serial(() => this.send({ operation: 'close' }));
  }

  query(statement, values = []) {
    return this.serial(() => this.send({ operation: 'query', statement, values: bound(values) }));
  }

  run(statement, values = []) {
    return this.serial(() => this.send({ operation: 'run', statement, values: bound(values) }));
  }

  // Writes that belong together: all of them or none.
  write(writes) {
    const checked = writes.map((write) => ({
      statement: write.statement,
      values: bound(write.values),
    }));
    return this.transaction((tx) => tx.writes(checked));
  }

  // body(tx) runs inside "begin"…"commit"; any failure rolls back and is passed on.
  transaction(body) {
    return this.serial(async () => {
      await this.send({ operation: 'begin' });
      const tx = new Transaction(this);
      try {
        const result = await body(tx);
        await this.send({ operation: 'commit' });
        return result;
      } catch (failure) {
        await this.send({ operation: 'rollback' }).catch(() => {});
        throw failure;
      }
    });
  }

  serial(work) {
    const next = this.turn.then(work, work);
    this.turn = next.catch(() => {});
    return next;
  }

  async send(message) {
    try {
      return await this.request(message);
    } catch (failure) {
      throw new RuntimeError('storage', `The reader database failed: ${reason(failure)}`);
    }
  }
}

class Transaction {
  constructor(client) {
    this.client = client;
  }

  query(statement, values = []) {
    return this.client.send({ operation: 'query', statement, values: bound(values) });
  }

  run(statement, values = []) {
    return this.client.send({ operation: 'run', statement, values: bound(values) });
  }

  // A script of statements without values (schema changes).
  script(statement) {
    return this.client.send({ operation: 'execute', statement });
  }

  // Sends writes in as few batches as the service's limits allow; a write too large for any
  // batch runs on its own, still inside the transaction.
  async writes(writes) {
    for (const group of batches(writes)) {
      if (group.single) {
        await this.run(group.single.statement, group.single.values);
      } else {
        await this.client.send({ operation: 'batch', statement: group.text });
      }
    }
  }
}

// Groups of writes, each with the JSON text of its list ("text"), as the service takes them.
// Each write is written out once: for a pack or a backup of megabytes, writing the texts again
// to measure them and then to join them cost more than SQLite's storing of them.
export function batches(writes) {
  const groups = [];
  let current = [];
  let texts = [];
  let bytes = 2;
  const flush = () => {
    if (current.length) groups.push({ writes: current, text: `[${texts.join(',')}]` });
    current = [];
    texts = [];
    bytes = 2;
  };
  for (const write of writes) {
    if (!WRITE.test(write.statement)) {
      throw new RuntimeError('storage', 'The reader database accepts only writes in a batch.');
    }
    // A write whose texts alone fill a batch runs on its own, without being written out.
    if (textLength(write) + 2 > MAX_BATCH_BYTES) {
      flush();
      groups.push({ single: write });
      continue;
    }
    const text = JSON.stringify(write);
    const size = utf8Length(text) + 1;
    if (size + 2 > MAX_BATCH_BYTES) {
      flush();
      groups.push({ single: write });
      continue;
    }
    if (current.length === MAX_BATCH_WRITES || bytes + size > MAX_BATCH_BYTES) flush();
    current.push(write);
    texts.push(text);
    bytes += size;
  }
  flush();
  return groups;
}

// The characters of a write's statement and text values: its JSON text is at least as long.
function textLength(write) {
  let length = write.statement.length;
  for (const value of write.values ?? []) if (typeof value === 'string') length += value.length;
  return length;
}

// The length of a text in UTF-8, without encoding it. JSON texts hold no lone surrogates (they
// are written as escapes), so a surrogate is always half of a four-byte pair: two bytes each.
function utf8Length(text) {
  let length = text.length;
  for (let i = 0; i < text.length; i += 1) {
    const code = text.charCodeAt(i);
    if (code >= 0xd800 && code <= 0xdfff) length += 1;
    else if (code >= 0x800) length += 2;
    else if (code >= 0x80) length += 1;
  }
  return length;
}

// The service binds null, texts and finite numbers; anything else is refused here, before it
// can leave a transaction needing a rollback.
function bound(values) {
  if (!Array.isArray(values) || values.length > MAX_VALUES) {
    throw new RuntimeError(
      'storage',
      `The reader database was given malformed values: a list of at most ${MAX_VALUES} values ` +
        'was expected.',
    );
  }
  return values.map((value, index) => {
    if (value === null || value === undefined) return null;
    if (typeof value === 'boolean') return value ? 1 : 0;
    if (typeof value === 'string') return value;
    if (typeof value === 'number' && Number.isFinite(value)) return value;
    throw new RuntimeError(
      'storage',
      `The reader database was given malformed values: value ${index + 1} of ` +
        `${values.length} is ${describe(value)}.`,
    );
  });
}

// What a value the database cannot bind is, for the message that refuses it.
function describe(value) {
  if (typeof value === 'number') return String(value);
  if (Array.isArray(value)) return 'a list';
  return typeof value === 'object' ? 'an object' : `of type ${typeof value}`;
}

function reason(failure) {
  const text = String(failure && failure.message ? failure.message : failure).trim();
  return /[.!?]$/.test(text) ? text : `${text}.`;
}
