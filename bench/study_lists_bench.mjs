// Timings of the study lists over a real SQLite file behind the database service's rules (the
// runtime's own test host): "app.notes" and "app.words" pages and "app.flashcards.open" over
// 100,000 highlights of 50 books, importing a 50,000-entry pack, and finding 10,000 vocabulary
// terms plus that pack in a 200 KB chapter. Run: node bench/study_lists_bench.mjs
import { performance } from "node:perf_hooks";
import { runtimeHarness } from "../runtime/test-support/runtime.js";
import { sampleEpub } from "../runtime/test-support/books.js";
import { AnnotationsRepository } from "../runtime/reader/src/db/annotations-repository.js";
import {
  TermMatcher,
  termKey,
} from "../runtime/reader/src/study/term-matcher.js";

const BOOKS = 50;
const HIGHLIGHTS = 100000;
const CATEGORIES = ["Yellows", "Greens", "Blues", "Oranges", "Pinks"];
const WORDS = [
  "harbour",
  "keeper",
  "lantern",
  "stair",
  "tide",
  "gull",
  "rock",
  "shoal",
];

async function timed(label, work, runs = 5) {
  const times = [];
  let result;
  for (let n = 0; n < runs; n += 1) {
    const began = performance.now();
    result = await work();
    times.push(performance.now() - began);
  }
  times.sort((a, b) => a - b);
  console.log(`${label}: median ${times[Math.floor(runs / 2)].toFixed(1)} ms`);
  return result;
}

const harness = await runtimeHarness();
const { call, native } = harness;
const ids = [];
for (let b = 0; b < BOOKS; b += 1) {
  native.pickEpub(
    sampleEpub({
      title: `Book ${b}`,
      author: `Author ${b}`,
      chapters: 1,
      paragraphs: 2,
    }),
  );
  ids.push((await call("import.pick")).bookId);
}
await call("app.settings.set", {
  settings: {
    colors: Object.fromEntries(
      ["yellows", "greens", "blues", "oranges", "pinks"].map((key, n) => [
        key,
        { vocabulary: n < 2, match: n === 0 },
      ]),
    ),
  },
});
const repository = new AnnotationsRepository(harness.app.client);
const seeding = performance.now();
const perBook = HIGHLIGHTS / BOOKS;
for (const [b, bookId] of ids.entries()) {
  const list = [];
  for (let n = 0; n < perBook; n += 1) {
    const i = b * perBook + n;
    list.push({
      id: `h${i}`,
      category: CATEGORIES[i % 5],
      exactText:
        i % 5 < 2
          ? `${WORDS[i % 8]}${i % 10000}`
          : `The passage number ${i} of the harbour`,
      note: i % 7 === 0 ? `note ${i}` : "",
      start: { blockId: "s0-o0" },
      end: { blockId: "s0-o1" },
      anchor: {
        section: 0,
        startOffset: n,
        endOffset: n + 1,
        prefix: "",
        suffix: "",
      },
      createdAt: i,
      updatedAt: i,
    });
  }
  await repository.saveAll(bookId, list);
}
console.log(
  `seeding ${HIGHLIGHTS} highlights: ${(performance.now() - seeding).toFixed(0)} ms`,
);

const notes = (args) =>
  call("app.notes", { offset: 0, query: "", category: "", book: "", ...args });
await timed("app.notes plain", () => notes({}));
await timed("app.notes deep page", () => notes({ offset: 60000 }));
await timed("app.notes colour and book", () =>
  notes({ category: "Blues", book: ids[7] }),
);
await timed("app.notes search", () => notes({ query: "number 9999" }));
const words = await timed("app.words", () =>
  call("app.words", { offset: 0, query: "", book: "" }),
);
console.log(`  (${words.total} vocabulary entries)`);
await timed("app.flashcards.open over all highlights", () =>
  call("app.flashcards.open", {
    source: "notes",
    query: "",
    book: "",
    category: "",
    snapshot: "",
  }),
);

// A 50,000-entry pack imported (pick + confirm).
const entries = Array.from({ length: 50000 }, (_, n) => ({
  id: `e${n}`,
  term: `term${n}`,
  definition: { definition: `Meaning number ${n}.`, partOfSpeech: "noun" },
}));
const pack = JSON.stringify({
  format: "tessik-vocabulary-pack",
  version: 1,
  bookName: "Book 0",
  revision: 1,
  entries,
});
await timed(
  "importing a 50,000-entry pack",
  async () => {
    native.pickBackup(
      pack.replace('"revision":1', `"revision":"${Math.random()}"`),
    );
    const { token } = await call("app.pack.pick", { bookId: ids[0] });
    return call("app.pack.confirm", { bookId: ids[0], token });
  },
  3,
);

// 10,000 vocabulary terms and the pack's 50,000 in a 200 KB chapter.
const terms = [
  ...Array.from({ length: 10000 }, (_, n) => ({
    key: termKey(`word${n}`),
    value: n,
  })),
  ...entries.map((entry) => ({ key: termKey(entry.term), value: entry.id })),
];
const chapter = Array.from(
  { length: 200000 / 40 },
  (_, n) => `the keeper term${n * 7} saw word${n} there. `,
).join("");
await timed("underlining 60,000 terms in a 200 KB chapter", () => {
  const matcher = new TermMatcher(terms);
  return matcher.find(chapter);
});
