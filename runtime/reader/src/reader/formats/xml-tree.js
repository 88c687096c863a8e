// Namespace-blind walks over a parsed XML or HTML tree; package documents mix prefixes freely,
// and the same code runs over the browser's DOMParser and a DOM in the tests.

export function elements(root, localName) {
  const found = [];
  const walk = (node) => {
    for (let child = node.firstChild; child; child = child.nextSibling) {
      if (child.nodeType === 1) {
        if (nameOf(child) === localName) found.push(child);
        walk(child);
      }
    }
  };
  if (root) walk(root);
  return found;
}

export function first(root, localName) {
  return elements(root, localName)[0] ?? null;
}

export function children(node, localName) {
  const found = [];
  for (let child = node?.firstChild; child; child = child.nextSibling) {
    if (child.nodeType === 1 && nameOf(child) === localName) found.push(child);
  }
  return found;
}

export function textOf(node) {
  return node
    ? String(node.textContent ?? '')
        .replace(/\s+/g, ' ')
        .trim()
    : '';
}

export function attribute(node, name) {
  if (!node) return '';
  if (node.hasAttribute && node.hasAttribute(name)) return node.getAttribute(name);
  for (const attr of Array.from(node.attributes ?? [])) {
    if ((attr.localName ?? attr.name) === name || attr.name.endsWith(`:${name}`))
      return attr.value;
  }
  return '';
}

function nameOf(node) {
  return String(node.localName ?? node.nodeName)
    .replace(/^.*:/, '')
    .toLowerCase();
}
