// Runs the page's classic scripts in a fresh context with a stand-in window, the way the page
// server inserts them, so their globals can be tested without a browser.
import { readFileSync } from 'node:fs';
import vm from 'node:vm';

const root = new URL('../', import.meta.url);

export function classicScript(relative) {
  return readFileSync(new URL(relative, root), 'utf8');
}

// Runs the scripts in order in one context whose global object is also `window`.
export function runClassic(scripts, globals = {}) {
  const context = vm.createContext({
    Promise,
    Map,
    JSON,
    Error,
    Object,
    Date,
    addEventListener: () => {},
    ...globals,
  });
  context.window = context;
  for (const name of scripts) {
    vm.runInContext(classicScript(name), context, { filename: name });
  }
  return context;
}
