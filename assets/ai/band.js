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
  let band = null;

  function post(message) {
    band.post(JSON.stringify(message));
  }

  function renderMath(root) {
    for (const element of root.querySelectorAll('span.math')) {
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
  }

  // Reported once the message is laid out, painted and its fonts are in. Fonts start loading
  // when layout first needs them, so layout comes before the wait for fonts.
  function reportDrawn(index) {
    void conversation.offsetHeight;
    document.fonts.ready.then(() => {
      requestAnimationFrame(() => requestAnimationFrame(() => post({ kind: 'drawn', index })));
    });
  }

  function addMessage(index, html) {
    const template = document.createElement('template');
    template.innerHTML = html;
    renderMath(template.content);
    conversation.appendChild(template.content);
    document.scrollingElement.scrollTop = document.scrollingElement.scrollHeight;
    reportDrawn(index);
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
    band.messagesCleared.connect(() => conversation.replaceChildren());
    band.colorsChanged.connect(applyColors);
    post({ kind: 'ready' });
  });
})();
