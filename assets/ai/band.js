'use strict';

// The AI chat's conversation band. Messages arrive over the web channel as markup the host
// built with every text escaped; this page only renders the math in it and reports taps.
(function () {
  // The renderer's own limits: no trusted commands, no huge sizes, no runaway macros. A throw
  // shows the source instead.
  const MATH_OPTIONS = Object.freeze({
    throwOnError: true,
    trust: false,
    maxSize: 20,
    maxExpand: 1000,
  });

  const conversation = document.getElementById('conversation');
  const head = document.getElementById('head');
  const tail = document.getElementById('tail');
  let band = null;

  function post(message) {
    band.post(JSON.stringify(message));
  }

  // At most this many formulas render before an answer is reported drawn: the ones in view,
  // nearest its end first. No view shows more, and an answer of thousands of formulas in one
  // block (a long list, a table) then draws at once.
  const MAX_AT_ONCE = 200;
  const rendered = new WeakSet();

  // Formulas scrolled into view render ahead of their turn, up to MAX_AT_ONCE. What is watched
  // is the parts of an answer (its blocks and the runs of its long lists) that hold formulas
  // still waiting: a few hundred parts cost each frame far less than thousands of formulas.
  const scrolledInto = new IntersectionObserver((entries) => {
    const near = entries.filter((entry) => entry.isIntersecting).map((entry) => entry.target);
    const unrendered = near.flatMap((part) =>
      [...part.querySelectorAll('span.math')].filter((formula) => !rendered.has(formula)));
    const top = -innerHeight / 2;
    const bottom = innerHeight * 1.5;
    unrendered
      .filter((formula) => {
        const box = formula.getBoundingClientRect();
        return box.bottom > top && box.top < bottom;
      })
      .slice(0, MAX_AT_ONCE)
      .forEach(renderFormula);
    for (const part of near)
      if (!part.querySelector('span.math:not(.rendered)')) scrolledInto.unobserve(part);
  }, { rootMargin: '50% 0px' });

  function renderFormula(element) {
    if (rendered.has(element)) return;
    rendered.add(element);
    const source = element.textContent;
    const options = Object.assign({ displayMode: element.dataset.display === 'true' },
      MATH_OPTIONS);
    try {
      katex.render(source, element, options);
      element.classList.add('rendered');
    } catch (error) {
      element.textContent = source;
      element.className = 'math-source';
    }
  }

  // The formulas in view (the message is scrolled to its end) render at once, up to
  // MAX_AT_ONCE; the rest render in slices between frames once the message is drawn, nearest
  // the view first, or as soon as they are scrolled into view, so a long answer shows in a few
  // frames' time and the page keeps answering while it completes. Where the formulas are is
  // read before any of them changes, so the page is laid out once.
  function renderVisibleMath(article) {
    const formulas = [...article.querySelectorAll('span.math')];
    let first = formulas.length;
    while (first > 0 && formulas.length - first < MAX_AT_ONCE &&
      formulas[first - 1].getBoundingClientRect().bottom > 0) first--;
    formulas.slice(first).forEach(renderFormula);
    document.scrollingElement.scrollTop = document.scrollingElement.scrollHeight;
    return formulas.slice(0, first).reverse();
  }

  // Messages still completing, in their order: the earlier pieces of their answers still to
  // come or to add, and their formulas still to render.
  const waiting = [];
  let working = false;

  function work() {
    if (!working && waiting.length && waiting[0].drawn) {
      working = true;
      setTimeout(renderSlice, 0);
    }
  }

  // A slice adds at most one piece, then renders formulas for the rest of its time; the next
  // slice waits for the next turn, when the page has answered any input and drawn a frame.
  function renderSlice() {
    const end = performance.now() + 12;
    let added = false;
    while (waiting.length && waiting[0].drawn && performance.now() < end) {
      const next = waiting[0];
      if (next.pieces.length && !added) {
        addPiece(next, next.pieces.shift());
        added = true;
      } else if (next.done < next.formulas.length) {
        renderFormula(next.formulas[next.done++]);
      } else if (next.pieces.length || next.coming) {
        break;
      } else {
        waiting.shift();
        finish(next);
      }
    }
    working = false;
    const next = waiting[0];
    if (next && (next.pieces.length || next.done < next.formulas.length || !next.coming)) work();
  }

  function finish(message) {
    message.article.removeAttribute('aria-busy');
    // Nothing of a complete message is left to render when it comes into view.
    for (const part of message.watched) scrolledInto.unobserve(part);
    post({ kind: 'complete', index: message.index });
  }

  // The parts watched: blocks and runs that hold formulas still waiting and no run of their own.
  // An element a piece repeats (data-part) lends its children.
  function watch(message, container) {
    for (const part of container.children) {
      if (part.hasAttribute('data-part') || part.querySelector('.run')) watch(message, part);
      else if (part.querySelector('span.math:not(.rendered)')) {
        scrolledInto.observe(part);
        message.watched.push(part);
      }
    }
  }

  // Puts a piece's nodes before the target's: an element the piece ends inside is the one the
  // target starts with, and its children go before that element's own.
  function prependInto(target, piece) {
    const last = piece.lastChild;
    const first = target.firstChild;
    if (last instanceof Element && first instanceof Element && last.hasAttribute('data-part') &&
      last.dataset.part === first.dataset.part) {
      const inner = document.createDocumentFragment();
      inner.append(...last.childNodes);
      last.remove();
      prependInto(first, inner);
    }
    target.prepend(piece);
  }

  // An earlier piece of an answer goes above what shows: the view stays on what it showed, and
  // the piece's formulas wait behind those already waiting.
  function addPiece(message, html) {
    const piece = fragment(html);
    const formulas = [...piece.querySelectorAll('span.math')].reverse();
    watch(message, piece);
    // The browser keeps what is in view where it is (scroll anchoring), but not in a page that
    // does not scroll yet: there the answer's end is brought back into view.
    const scroller = document.scrollingElement;
    const fits = scroller.scrollHeight <= scroller.clientHeight;
    prependInto(message.response, piece);
    if (fits) scroller.scrollTop = scroller.scrollHeight;
    for (const formula of formulas) message.formulas.push(formula);
  }

  // The blocks of a response and the runs of its long lists skip their layout while away from
  // the view (content-visibility), and which are near it is known only a frame after they are
  // added. The last of them, about a screenful, are in view when the message is added: they are
  // laid out at once, so where its last formulas are is known before the first frame.
  const END_CHARACTERS = 4000;

  function layOutTheEnd(response) {
    for (const parts of [response.children, response.querySelectorAll('.run')]) {
      let characters = 0;
      for (let i = parts.length - 1; i >= 0 && characters < END_CHARACTERS; i--) {
        parts[i].classList.add('end');
        characters += parts[i].textContent.length;
      }
    }
  }

  // Reported once the message is laid out, painted and its fonts are in. Fonts start loading
  // when layout first needs them, so layout comes before the wait for fonts.
  function reportDrawn(index, then) {
    void conversation.offsetHeight;
    document.fonts.ready.then(() => {
      requestAnimationFrame(() => requestAnimationFrame(() => {
        post({ kind: 'drawn', index });
        then();
      }));
    });
  }

  // A message comes with its answer's end (about a screenful) and the count of the earlier
  // pieces that follow; it is busy until they are in and every formula is rendered.
  function addMessage(index, html, pieces) {
    const template = document.createElement('template');
    template.innerHTML = html;
    const article = template.content.firstElementChild;
    const response = article && article.querySelector('.response');
    if (response) layOutTheEnd(response);
    conversation.appendChild(template.content);
    document.scrollingElement.scrollTop = document.scrollingElement.scrollHeight;
    const message = {
      index, article, response, drawn: false, coming: pieces > 0 ? pieces : 0, pieces: [],
      formulas: article ? renderVisibleMath(article) : [], done: 0, watched: [],
    };
    if (response && message.formulas.length) watch(message, response);
    if (article && (message.formulas.length || message.coming))
      article.setAttribute('aria-busy', 'true');
    waiting.push(message);
    reportDrawn(index, () => {
      message.drawn = true;
      work();
    });
  }

  function extendMessage(index, html) {
    const message = waiting.find((waiter) => waiter.index === index);
    if (!message || message.coming === 0) return;
    message.coming--;
    message.pieces.push(html);
    work();
  }

  function fragment(html) {
    const template = document.createElement('template');
    template.innerHTML = html;
    return template.content;
  }

  function changeActions(index, html) {
    const row = conversation.querySelector('article[data-index="' + Number(index) + '"] .actions');
    if (row) row.replaceChildren(fragment(html));
  }

  function scrollToEnd() {
    document.scrollingElement.scrollTop = document.scrollingElement.scrollHeight;
  }

  function applyColors(colors) {
    for (const [name, value] of Object.entries(colors)) {
      if (name === 'scheme') document.documentElement.style.colorScheme = value;
      else document.documentElement.style.setProperty('--' + name, value);
    }
  }

  document.addEventListener('click', (event) => {
    const target = event.target instanceof Element ? event.target.closest('[data-key]') : null;
    if (target && !target.disabled && band) post({ kind: 'tap', key: target.dataset.key });
  });

  new QWebChannel(qt.webChannelTransport, (channel) => {
    band = channel.objects.band;
    band.messageAdded.connect(addMessage);
    band.messageExtended.connect(extendMessage);
    band.messagesCleared.connect(() => {
      // Formulas and pieces of removed messages are not added, and report nothing.
      waiting.length = 0;
      scrolledInto.disconnect();
      conversation.replaceChildren();
    });
    band.colorsChanged.connect(applyColors);
    band.actionsChanged.connect(changeActions);
    band.headChanged.connect((html) => head.replaceChildren(fragment(html)));
    band.tailChanged.connect((html) => tail.replaceChildren(fragment(html)));
    band.scrollToEnd.connect(scrollToEnd);
    post({ kind: 'ready' });
  });
})();
