// The runs of text that positions count over: each text node under a root that holds more than
// white space, in document order, with the character offset it starts at. A white-space-only
// node between two runs is no run, but the reader sees a space there: its offset is a gap.
export function textRunsOf(root) {
  const collected = new RunCollector();
  const walker = root.ownerDocument.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) collected.add(node);
  return collected.result();
}

// Text nodes walked between two pauses of textRunsSliced().
const NODES_PER_SLICE = 2048;

// The same runs, a slice of nodes at a time: `pause` is awaited between slices, so that a
// section of megabytes does not hold the page while its runs are found.
export async function textRunsSliced(root, pause) {
  const collected = new RunCollector();
  const walker = root.ownerDocument.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  let walked = 0;
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    collected.add(node);
    walked += 1;
    if (walked % NODES_PER_SLICE === 0) await pause();
  }
  return collected.result();
}

class RunCollector {
  constructor() {
    this.runs = [];
    this.gaps = [];
    this.start = 0;
    this.gap = false;
  }

  add(node) {
    if (!node.data.trim()) {
      this.gap = true;
      return;
    }
    if (this.gap && this.runs.length) this.gaps.push(this.start);
    this.gap = false;
    this.runs.push({ node, start: this.start });
    this.start += node.length;
  }

  result() {
    return { runs: this.runs, gaps: this.gaps };
  }
}

// The text of the runs joined, and its gaps.
export function runsText({ runs, gaps }) {
  return { text: runs.map((run) => run.node.data).join(''), gaps };
}
