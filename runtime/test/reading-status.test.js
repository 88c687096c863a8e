import { test } from 'node:test';
import assert from 'node:assert/strict';
import { runtimeHarness } from '../test-support/runtime.js';
import { sampleEpub } from '../test-support/books.js';
import { batteryStatus } from '../reader/src/reader/reading-status.js';

const laptop = (level, charging = false) => ({
  level,
  charging,
  chargingTime: charging ? 3600 : Infinity,
  dischargingTime: charging ? Infinity : 7200,
});

test('the battery reads as a whole percentage, or none without a battery', () => {
  const cases = [
    [laptop(0.57), { percentage: 57 }],
    [laptop(0.504, true), { percentage: 50 }],
    [laptop(1, true), { percentage: 100 }],
    [laptop(0), { percentage: 0 }],
    // What an engine without a battery backend reports.
    [{ level: 1, charging: true, chargingTime: 0, dischargingTime: Infinity }, null],
    [{ level: Number.NaN, charging: false }, null],
    [null, null],
    [undefined, null],
  ];
  for (const [manager, expected] of cases) {
    assert.deepEqual(batteryStatus(manager), expected, JSON.stringify(manager));
  }
});

async function openedBook(options) {
  const harness = await runtimeHarness(options);
  harness.native.pickEpub(sampleEpub({ paragraphs: 10 }));
  const { bookId } = await harness.call('import.pick');
  const state = await harness.call('open', { reference: { bookId } });
  return { ...harness, state, bookId };
}

test('the reader state carries the clock and the battery, when the engine has one', async () => {
  const withBattery = await openedBook({ battery: laptop(0.42) });
  assert.match(withBattery.state.currentTime, /\d{1,2}.\d{2}/);
  assert.deepEqual(withBattery.state.batteryStatus, { percentage: 42 });
  const without = await openedBook();
  assert.equal(without.state.batteryStatus, null);
  assert.equal(typeof without.state.currentTime, 'string');
});

test('while a book is open a changed battery or clock is reported; closing stops it', async () => {
  const battery = laptop(0.9);
  const { timers, events, call } = await openedBook({ battery });
  assert.equal(timers.length, 1);
  const [timer] = timers;
  // The readings among the status events (the page numbers, sent once the page shows, are
  // others).
  const readings = () =>
    events.filter((event) => event.event === 'status.changed' && 'batteryStatus' in event.value);
  await timer.work();
  assert.deepEqual(readings().at(-1).value.batteryStatus, { percentage: 90 });
  assert.equal(readings().at(-1).value.page, 1, 'the place travels with it');
  const before = readings().length;
  battery.level = 0.8;
  await timer.work();
  assert.equal(readings().length, before + 1);
  assert.deepEqual(readings().at(-1).value.batteryStatus, { percentage: 80 });
  assert.equal(typeof readings().at(-1).value.currentTime, 'string');
  await call('close');
  assert.equal(timer.stopped, true);
});

test('a battery slow to answer holds no open; the status line hears of it later', async () => {
  let answer;
  const battery = new Promise((resolve) => (answer = resolve));
  const { state, events } = await openedBook({ battery });
  assert.equal(state.batteryStatus, null);
  assert.equal(typeof state.currentTime, 'string');
  answer(laptop(0.3));
  await new Promise((resolve) => setImmediate(resolve));
  const readings = events.filter(
    (event) => event.event === 'status.changed' && 'batteryStatus' in event.value,
  );
  assert.deepEqual(readings.at(-1).value.batteryStatus, { percentage: 30 });
});
