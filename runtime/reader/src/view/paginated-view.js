// Shows one section of a reflowable book at a time, and lays the next one out ahead in a
// hidden frame so that turning into it is as quick as any other page turn.
import { SectionFrame } from './section-frame.js';
import { tappedPicture } from './book-picture.js';
import { keyTurn } from './reading-keys.js';

export class PaginatedView {
  // stage: the element the frames fill; actions: {turn, toggleControls, openLink, resized}
  constructor(stage, actions) {
    this.stage = stage;
    this.actions = actions;
    this.current = null;
    this.spare = null;
    this.page = 0;
    this.handlers = {
      click: (event, frame) => this.onClick(event, frame),
      key: (event) => keyTurn(event, this.actions),
    };
  }

  async mount(content, preferences) {
    const spare = this.spare;
    this.spare = null;
    let next = null;
    if (spare && spare.content === content) next = await spare.frame.catch(() => null);
    else
      spare?.frame.then(
        (frame) => frame.remove(),
        () => {},
      );
    if (next && !next.fits(preferences)) {
      next.remove();
      next = null;
    }
    if (!next) {
      next = await SectionFrame.create(this.stage, content, preferences, this.handlers, false);
    }
    this.current?.remove();
    this.current = next;
    next.show();
    return next.pages;
  }

  // Lays a section out in a hidden frame; mount() of the same content then only shows it.
  prepare(content, preferences) {
    this.discardSpare();
    const frame = SectionFrame.create(this.stage, content, preferences, this.handlers, true);
    this.spare = { content, frame };
    frame.catch(() => {});
  }

  discardSpare() {
    const spare = this.spare;
    this.spare = null;
    spare?.frame.then(
      (frame) => frame.remove(),
      () => {},
    );
  }

  async relayout(preferences) {
    this.discardSpare();
    return this.current.layout(preferences);
  }

  // Reflowable books get their controls from the host's toolbar and footer.
  setControlsVisible() {}

  pageCount() {
    return this.current ? this.current.pages : 1;
  }

  goToPage(page) {
    this.page = Math.max(0, Math.min(this.pageCount() - 1, page));
    this.current?.goToPage(this.page);
  }

  pageOfFragment(fragment) {
    return this.current.pageOfFragment(fragment);
  }

  pageOfOffset(offset) {
    return this.current.pageOfOffset(offset);
  }

  offsetOfPage(page) {
    return this.current.offsetOfPage(page);
  }

  onClick(event, frame) {
    event.preventDefault();
    const link = event.target.closest ? event.target.closest('a[href]') : null;
    if (link) {
      this.actions.openLink(link.getAttribute('href'), frame.content);
      return;
    }
    const picture = tappedPicture(event.target, window.location.origin);
    if (picture) {
      this.actions.openImage(picture);
      return;
    }
    const width = frame.geometry.pageWidth;
    if (event.clientX < width * 0.25) this.actions.turn('previous', true);
    else if (event.clientX > width * 0.75) this.actions.turn('next', true);
    else this.actions.toggleControls();
  }

  unmount() {
    this.discardSpare();
    this.current?.remove();
    this.current = null;
  }
}
