// The runs of text that positions count over: each text node under a root that holds more than
// white space, in document order, with the character offset it starts at. A white-space-only
// node between two runs is no run, but the reader sees a space there: its offset is a gap.
export function textRunsOf(root) {
  const walker = root.ownerDocument.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  const runs = [];
  const gaps = [];
  let start = 0;
  let gap = false;
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    if (!node.data.trim()) {
      gap = true;
      continue;
    }
    if (gap && runs.length) gaps.push(start);
    gap = false;
    runs.push({ node, start });
    start += node.length;
  }
  return { runs, gaps };
}

// The text of the runs joined, and its gaps.
export function runsText({ runs, gaps }) {
  return { text: runs.map((run) => run.node.data).join(''), gaps };
}
