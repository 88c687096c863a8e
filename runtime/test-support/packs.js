// Vocabulary pack files made in the tests.
export function packFile({ bookName = 'A Sample Book', revision = 1, entries } = {}) {
  return JSON.stringify({
    format: 'tessik-vocabulary-pack',
    version: 1,
    bookName,
    revision,
    entries: entries ?? [
      {
        id: 'e1',
        term: 'Lorem',
        definition: { definition: 'A filler word.', partOfSpeech: 'noun' },
      },
      {
        id: 'e2',
        term: 'dolor sit',
        definition: { translation: 'pain sits', translationLanguage: 'en' },
      },
    ],
  });
}
