// The clock and battery of the reading status line. The time comes from the page's clock, the
// battery from the engine's Battery Status interface where it has one.
const CHECK_EVERY = 15_000;

export function clockText(milliseconds) {
  return new Date(milliseconds).toLocaleTimeString(undefined, {
    hour: '2-digit',
    minute: '2-digit',
  });
}

// An engine without a battery backend reports a full battery on mains power that charges in no
// time: that is no battery at all rather than a reading of 100%.
export function batteryStatus(manager) {
  if (!manager || typeof manager.level !== 'number' || !Number.isFinite(manager.level)) {
    return null;
  }
  const unknown =
    manager.charging === true &&
    manager.chargingTime === 0 &&
    manager.dischargingTime === Infinity &&
    manager.level === 1;
  if (unknown) return null;
  return { percentage: Math.round(Math.min(1, Math.max(0, manager.level)) * 100) };
}

export class ReadingStatus {
  // now(): milliseconds; battery(): a promise of the engine's battery manager, or absent;
  // every(ms, work): a repeating timer, giving the function that stops it, or absent.
  constructor({ now, battery, every }) {
    Object.assign(this, { now, battery, every });
    this.stopTimer = null;
    this.last = null;
    // The engine's battery manager, once it answered (it stays current by itself); the engine
    // may take a while to answer the first time, and no reading waits for it.
    this.manager = null;
    this.asked = null;
    this.runs = 0;
  }

  // Asks the engine for its battery, once; gives the promise of its answer.
  ask() {
    this.asked ??= Promise.resolve()
      .then(() => (this.battery ? this.battery() : null))
      .then(
        (manager) => {
          this.manager = manager ?? null;
        },
        () => {
          this.manager = null;
        },
      );
    return this.asked;
  }

  // The clock, and the battery as far as the engine has answered.
  read() {
    this.ask();
    return { currentTime: clockText(this.now()), batteryStatus: batteryStatus(this.manager) };
  }

  // Calls report(status) whenever the clock's text or the battery changed since the last report,
  // and as soon as the engine's first answer about its battery comes.
  start(report) {
    this.stop();
    const run = this.runs;
    const check = () => {
      if (run !== this.runs) return;
      const status = this.read();
      const text = JSON.stringify(status);
      if (text === this.last) return;
      this.last = text;
      report(status);
    };
    this.ask().then(check);
    if (this.every) this.stopTimer = this.every(CHECK_EVERY, check);
  }

  stop() {
    this.runs += 1;
    this.stopTimer?.();
    this.stopTimer = null;
    this.last = null;
  }
}
