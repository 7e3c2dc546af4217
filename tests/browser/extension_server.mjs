// What the browser tests share: a bounded wait for an event, and the extension's side of the
// conversation with tests/browser/extension, which takes its steps from the test over 127.0.0.1.

import http from 'node:http';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Polls `condition` every `pollMs` until it holds or `ms` have passed; what it is then.
export async function waitFor(condition, ms, pollMs = 50) {
  const deadline = Date.now() + ms;
  while (Date.now() < deadline) {
    if (condition()) return true;
    await sleep(pollMs);
  }
  return condition();
}

// --- The extension's side of the conversation -------------------------------------------------

// The extension posts to /step: first a greeting, then each step's result. The response to each
// post is the next step, so one request is always held open while a step is being prepared.
export class Extension {
  // `log` takes a line for the test's output.
  constructor(log) {
    this.log = log;
    this.arrived = [];
    this.held = null;
    this.server = http.createServer((request, response) => {
      let body = '';
      request.setEncoding('utf8');
      request.on('data', (chunk) => { body += chunk; });
      request.on('end', () => {
        const respond = (value) => {
          response.writeHead(200, {'Content-Type': 'application/json', 'Access-Control-Allow-Origin': '*'});
          response.end(JSON.stringify(value));
        };
        if (request.method !== 'POST' || request.url !== '/step') return respond({name: 'done'});
        let parsed = null;
        try { parsed = JSON.parse(body); } catch { parsed = {unparsable: body.slice(0, 200)}; }
        this.arrived.push({body: parsed, respond});
      });
    });
  }

  listen() {
    return new Promise((resolve) => this.server.listen(0, '127.0.0.1', () => resolve(this.server.address().port)));
  }

  // The next post, or null when none came within `ms` or `givenUp()` became true first.
  async nextPost(ms, givenUp = () => false) {
    if (!await waitFor(() => this.arrived.length > 0 || givenUp(), ms, 10)) return null;
    return this.arrived.shift() ?? null;
  }

  async greeting(ms, givenUp) {
    this.held = await this.nextPost(ms, givenUp);
    return this.held?.body ?? null;
  }

  // Sends `step` and gives its result; throws when none comes within `ms`.
  async run(step, ms = 60000) {
    const began = Date.now();
    this.held.respond(step);
    this.held = await this.nextPost(ms);
    if (!this.held) throw new Error(`step ${step.name}: no result within ${ms} ms`);
    if (this.held.body.hello) throw new Error(`step ${step.name}: the extension started over`);
    const result = this.held.body.result;
    this.log(`step ${step.name} took ${Date.now() - began} ms`);
    return result;
  }

  finish() {
    this.held?.respond({name: 'done'});
    this.held = null;
    this.server.closeAllConnections?.();
    this.server.close();
  }
}
