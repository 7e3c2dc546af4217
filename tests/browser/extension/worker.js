// The browser test's extension. It asks the test for one step at a time, runs the step against
// the native host com.velmor.bridge, and posts back what it saw. The test listens on 127.0.0.1
// only; config.js, written by the test, gives its address as `testServer`. Every wait here is
// bounded, so a bridge that misbehaves shows as a failed step rather than a hung browser.

// A service worker loads config.js itself; Firefox's background page lists it in the manifest.
if (typeof importScripts === 'function') importScripts('config.js');

const api = globalThis.browser ?? globalThis.chrome;
const hostName = 'com.velmor.bridge';

function utf8Length(text) {
  return new TextEncoder().encode(text).length;
}

// A message whose JSON text is exactly `bytes` bytes long.
function sizedMessage(seq, bytes) {
  const message = {seq, pad: ''};
  message.pad = 'x'.repeat(bytes - JSON.stringify(message).length);
  return message;
}

function textMessage(seq) {
  return {
    seq,
    text: 'Grüße, Zoë! 東京 🎉🚀 «ñ»\u00a0\u2019',
    quoted: 'she said "hi" \\o/\n\ttab',
    nested: {list: [1, 2.5, -3e-7, true, null, 'ü'], empty: {}},
  };
}

// Messages that came back, compared with those sent, one by one and in order.
function compare(sent, received) {
  for (let index = 0; index < sent.length; ++index) {
    if (index >= received.length) return `only ${received.length} of ${sent.length} came back`;
    const want = JSON.stringify(sent[index]);
    const got = JSON.stringify(received[index]);
    if (want !== got) {
      return `message ${index} differs: sent ${want.length} chars starting ${want.slice(0, 60)}, ` +
          `got ${got.length} chars starting ${got.slice(0, 60)}`;
    }
  }
  if (received.length > sent.length) return `${received.length - sent.length} more came back than were sent`;
  return null;
}

function timeout(ms, what) {
  return new Promise((_, reject) => setTimeout(() => reject(new Error(`${what}: nothing after ${ms} ms`)), ms));
}

// A port to the host, its messages and its end recorded as they come.
class HostPort {
  constructor() {
    this.opened = performance.now();
    this.messages = [];
    this.messageTimes = [];
    this.ended = null;
    this.wakers = [];
    this.port = api.runtime.connectNative(hostName);
    this.port.onMessage.addListener((message) => {
      this.messages.push(message);
      this.messageTimes.push(performance.now() - this.opened);
      this.wake();
    });
    this.port.onDisconnect.addListener((port) => {
      const error = api.runtime.lastError?.message ?? port.error?.message ?? null;
      this.ended = {ms: performance.now() - this.opened, error};
      this.wake();
    });
  }

  wake() {
    for (const waker of this.wakers.splice(0)) waker();
  }

  // Waits until `done()` holds or `ms` have passed; true when it holds.
  async until(done, ms) {
    const deadline = performance.now() + ms;
    while (!done()) {
      const left = deadline - performance.now();
      if (left <= 0) return false;
      await new Promise((resolve) => {
        this.wakers.push(resolve);
        setTimeout(resolve, left);
      });
    }
    return true;
  }

  // Posts every message, then waits for as many to come back (or for the port to end).
  async roundTrip(messages, ms) {
    for (const message of messages) this.port.postMessage(message);
    await this.until(() => this.messages.length >= messages.length || this.ended, ms);
    return compare(messages, this.messages) ?? (this.ended ? `port ended: ${this.ended.error}` : null);
  }
}

let openHost = null;

const steps = {
  // Messages of the given JSON sizes, then one of non-ASCII text, all on one port.
  async echo({sizes}) {
    const sent = sizes.map((bytes, seq) => sizedMessage(seq, bytes));
    sent.push(textMessage(sent.length));
    const started = performance.now();
    const host = new HostPort();
    const problem = await host.roundTrip(sent, 60000);
    host.port.disconnect();
    return {problem, bytes: sent.map((m) => utf8Length(JSON.stringify(m))), ms: performance.now() - started};
  },

  // Many small messages posted at once on one port.
  async burst({count}) {
    const sent = [];
    for (let seq = 0; seq < count; ++seq) sent.push({seq, text: `message ${seq} ü`});
    const started = performance.now();
    const host = new HostPort();
    const problem = await host.roundTrip(sent, 60000);
    host.port.disconnect();
    return {problem, ms: performance.now() - started};
  },

  // One-shot messages side by side: the browser starts a bridge for each and takes its first reply.
  async oneShots({count}) {
    const sent = [];
    for (let seq = 0; seq < count; ++seq) sent.push({seq, oneShot: `répondez ${seq}`});
    const started = performance.now();
    try {
      const replies = await Promise.race([
        Promise.all(sent.map((message) => api.runtime.sendNativeMessage(hostName, message))),
        timeout(30000, 'one-shot replies'),
      ]);
      return {problem: compare(sent, replies), ms: performance.now() - started};
    } catch (error) {
      return {problem: String(error)};
    }
  },

  // A port left open, its bridge running, until closePort.
  async openPort() {
    openHost = new HostPort();
    return {problem: await openHost.roundTrip([{seq: 0, text: 'stay open'}], 20000)};
  },

  async closePort() {
    openHost.port.disconnect();
    openHost = null;
    return {problem: null};
  },

  // The app sends a frame, then one above the limit: the port must end after the first. Nothing
  // is posted: Firefox ends a port whose write fails at once, dropping output not yet read, and
  // the bridge may already have gone when the write comes.
  async oversizedFromApp() {
    const host = new HostPort();
    await host.until(() => host.ended, 20000);
    return {ended: host.ended, messages: host.messages};
  },

  // With the app away, a port and a one-shot each get the bridge's error reply.
  async appUnavailable() {
    const started = performance.now();
    const host = new HostPort();
    host.port.postMessage({seq: 0});
    const oneShot = api.runtime.sendNativeMessage(hostName, {seq: 1}).then(
        (reply) => ({reply, ms: performance.now() - started}), (error) => ({error: String(error)}));
    await host.until(() => host.ended, 20000);
    const oneShotResult = await Promise.race([oneShot, timeout(20000, 'one-shot').catch((e) => ({error: String(e)}))]);
    return {port: {messages: host.messages, messageMs: host.messageTimes, ended: host.ended}, oneShot: oneShotResult};
  },
};

async function post(path, body) {
  const response = await fetch(testServer + path, {method: 'POST', body: JSON.stringify(body)});
  return response.json();
}

async function run() {
  let step = await post('/step', {hello: navigator.userAgent});
  while (step.name !== 'done') {
    let result;
    try {
      result = await steps[step.name](step);
    } catch (error) {
      result = {problem: `step threw: ${error}`};
    }
    step = await post('/step', {name: step.name, result});
  }
}

run();
