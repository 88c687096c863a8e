// The runs of text that positions count over: each text node under a root that holds more than
// white space, in document order, with the character offset it starts at. A white-space-only
// node between two runs is no run, but the reader sees a space there: its offset is a gap.
export function textRunsOf(root) {
  const found = { runs: [], gaps: [] };
  const steps = walkRuns(root, found);
  while (!steps.next().done);
  return found;
}

// The same a slice at a time, `pause()` awaited between slices, so that the text of a section
// of megabytes leaves the page free meanwhile. The nodes must stay as they are until it settles.
export async function textRunsSliced(root, pause) {
  const found = { runs: [], gaps: [] };
  const steps = walkRuns(root, found);
  while (!steps.next().done) await pause();
  return found;
}

// Text nodes looked at between two slices.
const WALK_SLICE = 4096;

function* walkRuns(root, { runs, gaps }) {
  const walker = root.ownerDocument.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  let start = 0;
  let gap = false;
  let seen = 0;
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    seen += 1;
    if (seen % WALK_SLICE === 0) yield;
    if (!node.data.trim()) {
      gap = true;
      continue;
    }
    if (gap && runs.length) gaps.push(start);
    gap = false;
    runs.push({ node, start });
    start += node.length;
  }
}

// The text of the runs joined, and its gaps.
export function runsText({ runs, gaps }) {
  return { text: runs.map((run) => run.node.data).join(''), gaps };
}

// The same, joined a slice of runs at a time with `pause()` awaited between slices.
export async function runsTextSliced({ runs, gaps }, pause) {
  const pieces = [];
  for (let at = 0; at < runs.length; at += WALK_SLICE) {
    pieces.push(runsText({ runs: runs.slice(at, at + WALK_SLICE), gaps }).text);
    await pause();
  }
  return { text: pieces.join(''), gaps };
}
