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

  // Formulas waiting for their turn, in the order they will be rendered.
  const waiting = [];
  let working = false;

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
    const later = formulas.slice(0, first).reverse();
    if (later.length) watchParts(article.querySelector('.response'));
    return later;
  }

  function renderLater(formulas, index, article) {
    waiting.push({ formulas, index, article, done: 0 });
    if (!working) {
      working = true;
      setTimeout(renderSlice, 0);
    }
  }

  function renderSlice() {
    const end = performance.now() + 12;
    while (waiting.length && performance.now() < end) {
      const next = waiting[0];
      if (next.done < next.formulas.length) renderFormula(next.formulas[next.done++]);
      if (next.done === next.formulas.length) {
        waiting.shift();
        if (next.article) {
          next.article.removeAttribute('aria-busy');
          // Nothing of a complete message is left to render when it comes into view.
          for (const part of next.article.querySelectorAll('.response > *, .run'))
            scrolledInto.unobserve(part);
        }
        post({ kind: 'complete', index: next.index });
      }
    }
    if (waiting.length) setTimeout(renderSlice, 0);
    else working = false;
  }

  // The parts watched: blocks and runs that hold no run of their own.
  function watchParts(response) {
    for (const part of [...response.children, ...response.querySelectorAll('.run')]) {
      if (!part.querySelector('.run') && part.querySelector('span.math:not(.rendered)'))
        scrolledInto.observe(part);
    }
  }

  // A long answer and its long lists are laid out by runs of blocks or items: a run away from
  // the view skips its layout and paint (content-visibility) until it comes near, so thousands
  // of them draw a screenful at a time and scroll without laying out the rest. A run contains
  // its counters, so the items of a numbered list carry their numbers.
  const RUN = 50;

  function gatherRuns(response) {
    for (const list of [response, ...response.querySelectorAll('ul, ol')]) {
      const items = [...list.children];
      if (items.length <= RUN) continue;
      if (list.localName === 'ol')
        items.forEach((item, i) => item.setAttribute('value', String(list.start + i)));
      for (let i = 0; i < items.length; i += RUN) {
        const run = document.createElement('div');
        run.className = 'run';
        list.insertBefore(run, items[i]);
        run.append(...items.slice(i, i + RUN));
      }
    }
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

  function addMessage(index, html) {
    const template = document.createElement('template');
    template.innerHTML = html;
    const article = template.content.firstElementChild;
    const response = article && article.querySelector('.response');
    if (response) {
      gatherRuns(response);
      layOutTheEnd(response);
    }
    conversation.appendChild(template.content);
    document.scrollingElement.scrollTop = document.scrollingElement.scrollHeight;
    const later = article ? renderVisibleMath(article) : [];
    // Until every formula is rendered the message is still changing.
    if (later.length) article.setAttribute('aria-busy', 'true');
    reportDrawn(index, () => renderLater(later, index, article));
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
    band.messagesCleared.connect(() => {
      // Formulas of removed messages are not rendered, and report nothing.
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
