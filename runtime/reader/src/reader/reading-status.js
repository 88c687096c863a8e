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
  }

  async read() {
    let manager = null;
    try {
      manager = this.battery ? await this.battery() : null;
    } catch {
      manager = null;
    }
    return { currentTime: clockText(this.now()), batteryStatus: batteryStatus(manager) };
  }

  // Calls report(status) whenever the clock's text or the battery changed since the last report.
  start(report) {
    this.stop();
    if (!this.every) return;
    this.stopTimer = this.every(CHECK_EVERY, async () => {
      const status = await this.read();
      const text = JSON.stringify(status);
      if (text === this.last) return;
      this.last = text;
      report(status);
    });
  }

  stop() {
    this.stopTimer?.();
    this.stopTimer = null;
    this.last = null;
  }
}
