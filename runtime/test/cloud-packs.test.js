import { test } from 'node:test';
import assert from 'node:assert/strict';
import { runtimeHarness } from '../test-support/runtime.js';
import { sampleEpub } from '../test-support/books.js';
import { packFile } from '../test-support/packs.js';
import { storageOver } from '../test-support/storage.js';
import { missingKeys, contract } from '../test-support/contract.js';
import { FakeCloud, cloudFailure } from '../test-support/fake-cloud.js';

// The account service's vocabulary jobs: one job, whose state the test moves on.
function jobService() {
  const service = { state: 'queued', contents: packFile() };
  const job = () => ({ apiVersion: 1, job: { jobId: 'job/1', state: service.state } });
  service.cloud = new FakeCloud()
    .on('jobCreate', job)
    .on('jobStatus', job)
    .on('jobRetry', () => {
      service.state = 'queued';
      return job();
    })
    .on('jobCancel', () => ({ apiVersion: 1, job: { ...job().job, cancelRequested: true } }))
    .on('jobDownload', () => ({ contents: service.contents }));
  return service;
}

async function withBook(options) {
  const harness = await runtimeHarness(options);
  harness.native.pickEpub(sampleEpub());
  const { bookId } = await harness.call('import.pick');
  const pack = (action, more = {}) => harness.send('app.pack.cloud', { bookId, action, ...more });
  return { ...harness, bookId, pack };
}

test('a generated pack is created, followed until done, then imported under a token', async () => {
  const service = jobService();
  const { path } = storageOver();
  const harness = await withBook({ path, cloud: service.cloud, accountWorkspace: true });
  const { pack, bookId, call } = harness;
  assert.deepEqual((await pack('status')).result, {}, 'no job yet');
  assert.deepEqual(service.cloud.requests, []);
  const created = await pack('create', { language: 'es' });
  assert.deepEqual(created.result, { job: { jobId: 'job/1', state: 'queued' } });
  assert.deepEqual(missingKeys('CloudPackReply', created.result), []);
  const [create] = service.cloud.of('jobCreate');
  assert.equal(create.options.bookId, bookId);
  assert.equal(create.options.language, 'es');
  assert.equal(create.options.idempotencyKey, create.options.requestId);
  // Followed while the service works on it.
  for (const state of ['running', 'running', 'completed']) {
    service.state = state;
    const { job } = (await pack('status')).result;
    assert.equal(job.state, state);
    assert.ok(contract.values['CloudPackJob.state'].includes(job.state));
  }
  assert.deepEqual(
    service.cloud.of('jobStatus').map((request) => request.options),
    [{ jobId: 'job/1' }, { jobId: 'job/1' }, { jobId: 'job/1' }],
  );
  const previewed = await pack('preview');
  assert.deepEqual(service.cloud.of('jobDownload').at(-1).options, { jobId: 'job/1' });
  assert.match(previewed.result.token, /^pack-/);
  assert.deepEqual(await call('app.pack.get', { bookId }), {}, 'nothing kept before confirming');
  const confirmed = await call('app.pack.confirm', { bookId, token: previewed.result.token });
  assert.deepEqual(confirmed.pack, { bookName: 'A Sample Book', revision: 1 });
  assert.deepEqual((await call('app.pack.get', { bookId })).pack, confirmed.pack);
  // The job is the book's after a restart too.
  await harness.quit();
  const again = await runtimeHarness({ path, cloud: service.cloud, accountWorkspace: true });
  const after = await again.send('app.pack.cloud', { bookId, action: 'status' });
  assert.equal(after.result.job.jobId, 'job/1');
});

test('retry and cancel reach the book\'s job; failures come back with their codes', async () => {
  const service = jobService();
  const { pack } = await withBook({ cloud: service.cloud, accountWorkspace: true });
  for (const action of ['retry', 'cancel', 'preview']) {
    assert.equal((await pack(action)).error.code, 'not-found', `${action} without a job`);
  }
  await pack('create', { language: 'pt-BR' });
  service.state = 'failed';
  assert.equal((await pack('retry')).result.job.state, 'queued');
  assert.equal((await pack('cancel')).result.job.cancelRequested, true);
  for (const operation of ['jobRetry', 'jobCancel']) {
    const [request] = service.cloud.of(operation);
    assert.equal(request.options.jobId, 'job/1');
    assert.match(request.options.requestId, /^pack-/);
  }
  service.cloud.on('jobStatus', () => {
    throw cloudFailure('NOT_FOUND', 'The vocabulary job was not found.');
  });
  assert.deepEqual((await pack('status')).error, {
    code: 'NOT_FOUND',
    message: 'The vocabulary job was not found.',
  });
  service.cloud.on('jobStatus', () => ({ apiVersion: 1, job: 'done' }));
  assert.equal((await pack('status')).error.code, 'unavailable');
  service.contents = '{"format": "something else"}';
  assert.equal((await pack('preview')).ok, false, 'a download that is no pack');
  service.cloud.on('jobDownload', () => {
    throw cloudFailure('unavailable', 'The generated pack could not be downloaded.');
  });
  assert.deepEqual((await pack('preview')).error, {
    code: 'unavailable',
    message: 'The generated pack could not be downloaded.',
  });
});

test('pack requests are checked before anything is sent', async () => {
  const service = jobService();
  const { pack, send } = await withBook({ cloud: service.cloud, accountWorkspace: true });
  const refused = [
    ['create', { language: '' }],
    ['create', { language: 'e' }],
    ['create', { language: 'es/../x' }],
    ['create', {}],
    ['publish', {}],
  ];
  for (const [action, more] of refused) {
    const reply = await pack(action, more);
    assert.equal(reply.error.code, 'invalid', `${action} ${JSON.stringify(more)}`);
  }
  const unknownBook = await send('app.pack.cloud', { bookId: 'nope', action: 'status' });
  assert.equal(unknownBook.error.code, 'not-found');
  assert.deepEqual(service.cloud.requests, []);
  // The local workspace has no account service.
  const local = await withBook();
  assert.equal((await local.pack('status')).error.code, 'AUTH_REQUIRED');
});
