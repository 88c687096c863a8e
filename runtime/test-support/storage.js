// A SqlClient over the real storage bootstrap script and a real SQLite file.
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { SqlClient } from '../reader/src/db/sql-client.js';
import { SqliteHost } from './sqlite-host.js';
import { runClassic } from './browser-scripts.js';

export function temporaryFolder() {
  return mkdtempSync(join(tmpdir(), 'tessik-runtime-'));
}

export function storageOver(path = join(temporaryFolder(), 'reader.db')) {
  const host = new SqliteHost(path);
  const window = runClassic(['bootstrap/reader-native-storage.js'], { setImmediate });
  window.TessikReaderStorage = host.channel((text) =>
    window.tessikReaderNativeSqliteRespond(text),
  );
  const client = new SqlClient((message) => window.tessikReaderNativeStorage.request(message));
  return { host, client, path, window };
}
