// Key → JSON value store for settings and preferences.
export class SettingsRepository {
  constructor(client) {
    this.client = client;
  }

  async get(key) {
    const rows = await this.client.query('SELECT value FROM settings WHERE key = ?', [key]);
    if (!rows.length) return undefined;
    try {
      return JSON.parse(rows[0].value);
    } catch {
      return undefined;
    }
  }

  // extraWrites: writes that belong with the new value, kept in the same transaction.
  async set(key, value, extraWrites = []) {
    await this.client.write([
      {
        statement: `INSERT INTO settings (key, value) VALUES (?, ?)
                  ON CONFLICT (key) DO UPDATE SET value = excluded.value`,
        values: [key, JSON.stringify(value)],
      },
      ...extraWrites,
    ]);
  }
}
