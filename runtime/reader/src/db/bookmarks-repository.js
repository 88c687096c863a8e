// Bookmarks of each book, newest last.
export class BookmarksRepository {
  constructor(client) {
    this.client = client;
    // SyncEdits in an account workspace: each change also waits in its outbox.
    this.edits = null;
  }

  async list(bookId) {
    const rows = await this.client.query(
      `SELECT block_id, chapter_id, page FROM bookmarks WHERE book_id = ?
       ORDER BY page, created_at`,
      [bookId],
    );
    return rows.map((row) => ({
      blockId: row.block_id,
      chapterId: row.chapter_id,
      page: row.page,
    }));
  }

  async add(bookId, bookmark, now) {
    await this.client.write([
      {
        statement: `INSERT INTO bookmarks (book_id, block_id, chapter_id, page, created_at)
                  VALUES (?, ?, ?, ?, ?) ON CONFLICT (book_id, block_id) DO NOTHING`,
        values: [bookId, bookmark.blockId, bookmark.chapterId ?? '', bookmark.page ?? 0, now],
      },
      ...(this.edits?.writes('bookmark', bookId, bookmark.blockId) ?? []),
    ]);
  }

  async remove(bookId, blockId) {
    await this.client.write([
      {
        statement: 'DELETE FROM bookmarks WHERE book_id = ? AND block_id = ?',
        values: [bookId, blockId],
      },
      ...(this.edits?.writes('bookmark', bookId, blockId, { removed: true }) ?? []),
    ]);
  }
}
