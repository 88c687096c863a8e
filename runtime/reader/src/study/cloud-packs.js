// "app.pack.cloud": vocabulary packs the account service generates for a book. The job of each
// book is remembered, so that its state can be asked for again after a restart; a finished
// pack is downloaded and imported like a picked file, under a token the host confirms.
import { RuntimeError } from '../errors.js';

const ACTIONS = ['status', 'create', 'retry', 'cancel', 'preview'];
const LANGUAGE = /^[A-Za-z]{2,3}(-[A-Za-z0-9]{2,8})?$/;
const JOB_KEY = 'cloud-pack-job:';
const MAX_JOB_ID_CHARACTERS = 512;

export class CloudPacks {
  // service: AiService; packs: VocabularyPacks; settings: SettingsRepository.
  constructor({ service, packs, settings, newId }) {
    Object.assign(this, { service, packs, settings, newId });
  }

  async action(args) {
    if (!ACTIONS.includes(args.action)) {
      throw new RuntimeError(
        'invalid',
        'The pack action must be "status", "create", "retry", "cancel" or "preview".',
      );
    }
    const bookId = await this.packs.bookOf(args);
    if (!this.service.accountWorkspace) {
      throw new RuntimeError('AUTH_REQUIRED', 'Sign in before using the cloud library.');
    }
    if (args.action === 'create') return this.create(bookId, args.language);
    const jobId = await this.jobOf(bookId);
    if (args.action === 'status') {
      if (!jobId) return {};
      return this.answered(bookId, await this.service.call('jobStatus', { jobId }));
    }
    if (!jobId) throw new RuntimeError('not-found', 'This book has no generated pack yet.');
    if (args.action === 'preview') {
      const value = await this.service.call('jobDownload', { jobId });
      if (typeof value?.contents !== 'string') {
        throw new RuntimeError('unavailable', 'The generated pack could not be downloaded.');
      }
      return this.packs.prepare(bookId, value.contents);
    }
    const operation = args.action === 'retry' ? 'jobRetry' : 'jobCancel';
    const requestId = `pack-${this.newId()}`;
    return this.answered(bookId, await this.service.call(operation, { jobId, requestId }));
  }

  async create(bookId, language) {
    if (typeof language !== 'string' || !LANGUAGE.test(language)) {
      throw new RuntimeError('invalid', 'The pack language must be a language code.');
    }
    const requestId = `pack-${this.newId()}`;
    const value = await this.service.call('jobCreate', {
      requestId,
      // One job however often the request is sent again.
      idempotencyKey: requestId,
      bookId,
      language,
    });
    return this.answered(bookId, value);
  }

  // {job}: the service's job as it answered it; its id is kept for the book.
  async answered(bookId, value) {
    const job = isMap(value?.job) ? value.job : value;
    if (!isMap(job) || typeof job.state !== 'string') {
      throw new RuntimeError('unavailable', 'The account service answered without a pack job.');
    }
    const jobId = job.jobId ?? job.id;
    if (checkedJobId(jobId) && jobId !== (await this.jobOf(bookId))) {
      await this.settings.set(JOB_KEY + bookId, jobId);
    }
    const { apiVersion: _version, ...shown } = job;
    return { job: shown };
  }

  async jobOf(bookId) {
    const kept = await this.settings.get(JOB_KEY + bookId);
    return checkedJobId(kept) ? kept : null;
  }
}

function checkedJobId(value) {
  return (
    typeof value === 'string' &&
    value.length > 0 &&
    value.length <= MAX_JOB_ID_CHARACTERS &&
    !value.includes('\u0000')
  );
}

function isMap(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}
