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
  protocol.handle('ui.dismiss', async (args) => {
    if (args.target === 'annotate') await session.highlights.release();
    if (args.target === 'vocabulary') session.vocabulary.dismissed();
    // The text a search result led to is marked while the results are shown, not after.
    if (args.target === 'search') session.book?.view.clearMark?.();
    return {};
  });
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
  const { highlights, search } = session;
  protocol.handle('selection.clear', () => {
    highlights.clear();
    return {};
  });
  protocol.handle('selection.highlight', (args) =>
    highlights.written(highlights.highlightSelection(args)),
  );
  protocol.handle('selection.translate', () => highlights.translate());
  protocol.handle('selection.webSearch', () => highlights.webSearch());
  protocol.handle('annotation.editor.open', () => {
    highlights.freeze();
    return {};
  });
  protocol.handle('annotation.upsert', (args) => highlights.written(highlights.upsert(args)));
  protocol.handle('annotation.delete', (args) => highlights.written(highlights.remove(args)));
  protocol.handle('annotation.navigate', (args) => highlights.navigate(args));
  protocol.handle('definition.get', (args) => highlights.definition(args));
  protocol.handle('definition.save', (args) =>
    highlights.written(highlights.saveDefinition(args)),
  );
  protocol.handle('search.query', (args) => search.query(args));
  protocol.handle('search.cancel', () => {
    search.cancel();
    return {};
  });
  protocol.handle('search.navigate', (args) => search.navigate(args));
  protocol.handle('ui.external.open', () => session.openExternalLink().then(() => ({})));
  protocol.handle('annotations.list', (args) => highlights.list(args));
  const { narration } = session;
  protocol.handle('audio.play', () => narration.play());
  protocol.handle('audio.pause', () => narration.pause());
  protocol.handle('audio.rewind', () => narration.rewind());
  protocol.handle('audio.rate', (args) => narration.setRate(args.rate));
  protocol.handle('audio.sleepTimer', (args) => narration.setSleepTimer(args.option));
  protocol.handle('audio.interruption', (args) => narration.interruption(args.open));
  protocol.handle('audio.bringToView', () => narration.bringIntoView());
  protocol.handle('audio.source', (args) => narration.setSource(args.embedded));
  protocol.handle('audio.preview', () => narration.togglePreview());
  protocol.handle('audio.settings.get', () => narration.settingsNow());
  protocol.handle('audio.settings.set', (args) => narration.setSettings(args.settings));
  protocol.handle('selection.playFromHere', () => narration.playFromSelection());
}
