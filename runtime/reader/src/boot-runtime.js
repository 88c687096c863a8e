// Start-up: the runtime takes commands from the boot queue once it is ready, and also when it
// could not start, so that every command still gets a reply rather than silence.
import { startRuntime } from './runtime-app.js';

// makeServices() gives the page services (and fails when the page lacks them); runtime: the
// page's tessikReaderRuntime (boot.js), whose attach() hands over the receiver.
export async function bootRuntime(protocol, makeServices, runtime) {
  try {
    await startRuntime(protocol, makeServices());
    protocol.ready();
  } catch (failure) {
    protocol.fail(failure && failure.message ? failure.message : String(failure));
  }
  runtime.attach((text) => protocol.receive(text));
}
