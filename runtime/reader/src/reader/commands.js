// The reader commands of an open book, answered by the session.
import { RuntimeError } from '../errors.js';

export function registerReaderCommands(protocol, session) {
  protocol.handle('open', (args) => session.open(args.reference));
  protocol.handle('close', async () => {
    // "close" must succeed for any session, open, failed or long gone.
    await session.close().catch(() => {});
    return {};
  });
  protocol.handle('state.get', () => session.state());
  protocol.handle('storage.flush', () => session.flush().then(() => ({})));
  protocol.handle('ui.controls', (args) => session.setControls(args).then(() => ({})));
  protocol.handle('ui.dismiss', () => ({}));
  protocol.handle('navigation.page', (args) => session.turn(args.direction).then(() => ({})));
  protocol.handle('navigation.chapter', (args) => {
    if (typeof args.targetId !== 'string') {
      throw new RuntimeError('invalid', 'The navigation target is missing.');
    }
    return session.goTo(args.targetId).then(() => ({}));
  });
  protocol.handle('preferences.set', (args) =>
    session.setPreferences(args.preferences).then(() => ({})),
  );
  protocol.handle('bookmarks.list', () => session.listBookmarks());
  protocol.handle('bookmark.toggle', () => session.toggleBookmark().then(() => ({})));
  protocol.handle('bookmark.remove', (args) => {
    if (typeof args.blockId !== 'string')
      throw new RuntimeError('invalid', 'The bookmark is missing.');
    return session.removeBookmark(args.blockId);
  });
  protocol.handle('selection.clear', () => ({}));
  protocol.handle('ui.external.open', () => session.openExternalLink().then(() => ({})));
  protocol.handle('annotations.list', () => ({ annotations: [], total: 0 }));
}
