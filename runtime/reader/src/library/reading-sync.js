// "app.sync": the reading data of an account workspace (bookmarks, places and read states) kept
// in step with the account. Edits wait in the outbox; a run pushes them, then pulls what other
// devices changed since the saved cursor. The newest change of each thing wins; an edit still
// waiting here is never overwritten by what comes in.
import { RuntimeError } from '../errors.js';
import {
  EDIT_KINDS,
  STORED_VALUE,
  SyncRepository,
  storedCompare,
  valueKey,
} from '../db/sync-repository.js';
import { isReadingDate } from './book-details.js';

const ACTIONS = ['resume', 'pause', 'run', 'recovery'];
// Edits per push, and the most text one push may take (the channel's limit is 2,000,000 bytes).
const PUSH_EDITS = 200;
const PUSH_BYTES = 1_900_000;
// Pages of a run: each pull or baseline page holds at most 20 changes; a longer history goes on
// at the next run, from the cursor saved after every page.
const MAX_PAGES = 5_000;
const MAX_KEY = 1_000;
const MAX_CURSOR = 4_096;
const SHA256 = /^[0-9a-f]{64}$/;
export const RECOVERY_FORMAT = 'tessik-reader-sync-recovery';

const STOPPED = ['CANCELLED', 'The account workspace changed.'];

export class ReadingSync {
  // cloud: {request(operation, options)}; native: {request} (file saving); newId, now.
  // onChanged(): the library's data changed.
  constructor({ client, cloud, native, newId, now, onChanged = () => {} }) {
    Object.assign(this, { client, cloud, native, newId, now, onChanged });
    this.repository = new SyncRepository(client);
    this.running = null;
    this.stopped = false;
  }

  async action(args) {
    const action = args?.action;
    if (!ACTIONS.includes(action)) {
      throw new RuntimeError('invalid', 'The sync request is malformed.');
    }
    if (action === 'recovery') return this.exportRecovery();
    // Runs start only when asked, so going to the background has nothing to hold; a run under
    // way ends on its own.
    if (action === 'pause') return {};
    if (action === 'resume') {
      // The host does not wait for it; a failure shows at the next run the reader asks for.
      this.run().catch(() => {});
      return {};
    }
    return this.run();
  }

  // One run at a time: a run asked for meanwhile joins the one under way.
  run() {
    if (this.stopped) return Promise.reject(new RuntimeError(...STOPPED));
    this.running ??= this.runOnce().finally(() => {
      this.running = null;
    });
    return this.running;
  }

  // Stops syncing for good (the workspace is being left) once the run under way ends.
  async stop() {
    this.stopped = true;
    await this.running?.catch(() => {});
  }

  async runOnce() {
    const pushed = await this.push();
    const pulled = await this.pull();
    if (pulled.changed) this.onChanged();
    return { pushed: pushed.accepted, refused: pushed.refused, received: pulled.received };
  }

  check() {
    if (this.stopped) throw new RuntimeError(...STOPPED);
  }

  async deviceId() {
    let id = await this.repository.state('deviceId');
    if (!id) {
      id = this.newId();
      await this.repository.setState('deviceId', id);
    }
    return id;
  }

  async push() {
    let accepted = 0;
    let refused = 0;
    for (let page = 0; page < MAX_PAGES; page += 1) {
      this.check();
      const rows = await this.repository.outbox(PUSH_EDITS);
      if (!rows.length) break;
      const operations = fitting(rows.map(wireEdit));
      const answer = await this.cloud.request('syncPush', {
        requestId: this.newId(),
        deviceId: await this.deviceId(),
        operations,
      });
      const sent = new Map(operations.map((operation) => [operation.id, operation]));
      const taken = (Array.isArray(answer?.accepted) ? answer.accepted : []).filter((id) =>
        sent.has(id),
      );
      const refusals = (Array.isArray(answer?.rejected) ? answer.rejected : [])
        .filter((item) => sent.has(item?.id))
        .map((item) => ({
          id: item.id,
          operation: sent.get(item.id),
          code: typeof item.code === 'string' ? item.code : 'REFUSED',
          message: typeof item.message === 'string' ? item.message : 'The account refused it.',
        }));
      await this.repository.settle(taken, refusals, this.now());
      accepted += taken.length;
      refused += refusals.length;
      // An answer that settles nothing would send the same edits forever.
      if (taken.length + refusals.length === 0) {
        throw new RuntimeError('UNAVAILABLE', 'The account did not take the reading data.');
      }
    }
    return { accepted, refused };
  }

  async pull() {
    const cursor = await this.repository.state('cursor');
    if (cursor === null) return this.rebuild();
    try {
      return await this.follow('syncPull', cursor, { baseline: false });
    } catch (failure) {
      if (failure?.code !== 'CURSOR_EXPIRED') throw failure;
      return this.rebuild();
    }
  }

  // Everything the account holds, from its start; edits still waiting here stay as they are.
  async rebuild() {
    await this.repository.setState('cursor', null);
    return this.follow('syncBaseline', null, { baseline: true });
  }

  async follow(operation, start, { baseline }) {
    // Changes this device pushed come back too; a device that never pushed has no id yet.
    const own = await this.repository.state('deviceId');
    let cursor = start;
    let received = 0;
    let changed = false;
    for (let page = 0; page < MAX_PAGES; page += 1) {
      this.check();
      const answer = await this.cloud.request(operation, { cursor });
      const next = answer?.cursor;
      if (typeof next !== 'string' || !next || next.length > MAX_CURSOR) {
        throw new RuntimeError('UNAVAILABLE', 'The account sent reading data that does not read.');
      }
      const changes = (Array.isArray(answer.operations) ? answer.operations : [])
        .map(checkedChange)
        .filter((change) => change && (own === null || change.deviceId !== own));
      received += changes.length;
      const writes = await this.applyWrites(changes, { force: baseline });
      // The page's changes and the cursor after them are kept together. A baseline's own
      // cursors only page through it: a run cut short reads it again from the start.
      const kept = baseline && answer.hasMore === true ? null : next;
      await this.client.write([...writes, this.repository.setStateWrite('cursor', kept)]);
      changed ||= writes.length > 0;
      cursor = next;
      if (answer.hasMore !== true) break;
    }
    return { received, changed };
  }

  // The writes that take in changes from the account: each only when nothing newer is known
  // here (a rebuild takes the account's word), and never over an edit still waiting.
  async applyWrites(changes, { force }) {
    const pending = await this.repository.pendingKeys();
    const keys = changes.map(({ kind, book, key }) => ({ kind, hash: book, key }));
    const known = force ? new Map() : await this.repository.knownTimes(keys);
    const writes = [];
    for (const change of changes) {
      const id = valueKey(change.kind, change.book, change.key);
      if (pending.has(id)) continue;
      if (known.has(id) && known.get(id) > change.changedAt) continue;
      known.set(id, change.changedAt);
      writes.push(...valueWrites(change));
    }
    return writes;
  }

  async exportRecovery() {
    const rows = await this.repository.recovery();
    if (!rows.length) return { saved: false, edits: 0 };
    const now = this.now();
    const contents = JSON.stringify({
      format: RECOVERY_FORMAT,
      version: 1,
      exportedAt: new Date(now).toISOString(),
      edits: rows.map((row) => ({
        operation: JSON.parse(row.operation),
        code: row.code,
        message: row.message,
        refusedAt: new Date(row.refused_at).toISOString(),
      })),
    });
    const day = new Date(now).toISOString().slice(0, 10);
    const answer = await this.native.request('ReaderFileActions', 'saveJson', {
      suggestedName: `tessik-reader-sync-recovery-${day}.json`,
      contents,
    });
    // Kept until a file holds them: a cancelled panel loses nothing.
    if (answer?.saved !== true) return { saved: false, edits: rows.length };
    await this.repository.forgetRecovery(rows.map((row) => row.id));
    return { saved: true, edits: rows.length };
  }
}

// An outbox row as the account takes it.
function wireEdit(row) {
  return {
    id: row.id,
    kind: row.kind,
    book: row.source_hash,
    key: row.key,
    value: row.value === null ? null : wireValue(row.kind, JSON.parse(row.value)),
    changedAt: row.changed_at,
  };
}

function wireValue(kind, columns) {
  if (kind === 'bookmark') return { chapterId: columns[0], page: columns[1] };
  if (kind === 'position') {
    return {
      position: parsedPosition(columns[0]),
      progress: columns[1],
      locationProgress: columns[2],
    };
  }
  return { progress: columns[0], dateStarted: columns[1], dateCompleted: columns[2] };
}

function parsedPosition(text) {
  if (typeof text !== 'string') return null;
  try {
    return JSON.parse(text);
  } catch {
    return null;
  }
}

// As many edits, oldest first, as one push message holds.
function fitting(operations) {
  const taken = [];
  let bytes = 0;
  for (const operation of operations) {
    const size = new TextEncoder().encode(JSON.stringify(operation)).length + 1;
    if (taken.length && bytes + size > PUSH_BYTES) break;
    taken.push(operation);
    bytes += size;
  }
  return taken;
}

const isPercent = (value) => typeof value === 'number' && value >= 0 && value <= 100;
const isDate = (value) => value === null || (typeof value === 'string' && isReadingDate(value));

// One change from the account, checked and copied, or null when it does not read.
function checkedChange(item) {
  if (!item || typeof item !== 'object') return null;
  const { kind, book, key, value, changedAt, deviceId } = item;
  if (!EDIT_KINDS.includes(kind) || typeof book !== 'string' || !SHA256.test(book)) return null;
  if (typeof key !== 'string' || key.length > MAX_KEY || (kind === 'bookmark') !== key.length > 0)
    return null;
  if (!Number.isSafeInteger(changedAt) || changedAt < 0) return null;
  const columns = value === null ? null : checkedColumns(kind, value);
  if (value !== null && !columns) return null;
  if (value === null && kind !== 'bookmark') return null;
  return {
    kind,
    book,
    key,
    columns,
    changedAt,
    deviceId: typeof deviceId === 'string' ? deviceId : null,
  };
}

function checkedColumns(kind, value) {
  if (!value || typeof value !== 'object' || Array.isArray(value)) return null;
  if (kind === 'bookmark') {
    const { chapterId, page } = value;
    if (typeof chapterId !== 'string' || chapterId.length > MAX_KEY) return null;
    if (!Number.isSafeInteger(page) || page < 0) return null;
    return [chapterId, page];
  }
  if (kind === 'position') {
    const { position, progress, locationProgress } = value;
    const text = position === null ? null : JSON.stringify(position);
    if (text === undefined || (text !== null && text.length > 10_000)) return null;
    if (!isPercent(progress) || !isPercent(locationProgress)) return null;
    return [text, progress, locationProgress];
  }
  const { progress, dateStarted, dateCompleted } = value;
  if (!isPercent(progress) || !isDate(dateStarted) || !isDate(dateCompleted)) return null;
  return [progress, dateStarted, dateCompleted];
}

// The writes of one change: the synced value, and the books of that file as it says. A book
// not in this library yet takes it when it comes (ReadingSync's applyStored).
function valueWrites(change) {
  const { kind, book, key, columns, changedAt } = change;
  const compare = storedCompare(kind, columns);
  return [
    {
      statement: `INSERT INTO sync_values (kind, source_hash, key, value, compare, changed_at)
                  VALUES (?, ?, ?, ${columns === null ? 'NULL' : STORED_VALUE[kind]},
                    ${compare.sql}, ?)
                  ON CONFLICT (kind, source_hash, key) DO UPDATE SET value = excluded.value,
                    compare = excluded.compare, changed_at = excluded.changed_at`,
      values: [kind, book, key, ...(columns ?? []), ...compare.values, changedAt],
    },
    ...bookWrites(kind, book, key, columns, changedAt),
  ];
}

export function bookWrites(kind, hash, key, columns, changedAt) {
  if (kind === 'bookmark' && columns === null) {
    return [
      {
        statement: `DELETE FROM bookmarks WHERE block_id = ?
                    AND book_id IN (SELECT id FROM books WHERE source_hash = ?)`,
        values: [key, hash],
      },
    ];
  }
  if (kind === 'bookmark') {
    return [
      {
        statement: `INSERT INTO bookmarks (book_id, block_id, chapter_id, page, created_at)
                    SELECT id, ?, ?, ?, ? FROM books WHERE source_hash = ?
                    ON CONFLICT (book_id, block_id) DO UPDATE SET
                      chapter_id = excluded.chapter_id, page = excluded.page`,
        values: [key, columns[0], columns[1], changedAt, hash],
      },
    ];
  }
  if (kind === 'position') {
    return [
      {
        statement: `UPDATE books SET position = ?, progress = ?, location_progress = ?
                    WHERE source_hash = ?`,
        values: [columns[0], columns[1], columns[2], hash],
      },
    ];
  }
  return [
    {
      statement: `UPDATE books SET progress = ?, date_started = ?, date_completed = ?
                  WHERE source_hash = ?`,
      values: [columns[0], columns[1], columns[2], hash],
    },
  ];
}

// The synced values of a file, applied to its book that has just come into the library.
export async function appliedStoredWrites(repository, hash) {
  const rows = await repository.valuesOf(hash);
  return rows.flatMap((row) =>
    bookWrites(
      row.kind,
      hash,
      row.key,
      row.value === null ? null : JSON.parse(row.value),
      row.changed_at,
    ),
  );
}
