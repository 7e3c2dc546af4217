// The bridge in a real browser: headless Chromium or Firefox ESR loads the test extension in
// extension/, which reaches velmor-bridge through a host manifest written by velmor-register,
// with velmor-companion standing for the app. The extension takes its steps from this script
// and reports what it saw over 127.0.0.1; this script checks it, and looks at the bridge
// processes themselves in /proc. First of all, `velmor-register doctor` must say all is well.
//
//   node browser_test.mjs --browser chromium|firefox --build BUILD_DIR [--bridge PATH] [--fake-launcher]
//
// --bridge names the bridge to register (default: BUILD_DIR/velmor-bridge); --fake-launcher says
// that its launch program is velmor-fake-launcher, whose launches the test then counts.
//
// Exit status: 0 every check passed; 1 one failed, or the browser, which the project installs, is
// not installed; 77 Chromium, run by a normal user, can start no sandbox here (it says which it
// lacks).
// Every process it starts runs in a session of its own and is stopped by its id; every wait is
// bounded, and the whole run is cut off after overallLimitMs.

import {execFileSync, spawn, spawnSync} from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {fileURLToPath} from 'node:url';

import {Extension, waitFor} from './extension_server.mjs';

const skipStatus = 77;
const overallLimitMs = 240000;
const maxFrameBytes = 1048576;
const hostName = 'com.velmor.bridge';
const unavailableReply = {
  ok: false,
  error: {code: 'app_unavailable', message: 'Velmor isn\u2019t running. Open it from Applications and try again.'},
};

// The extensions' ids: Chromium derives each from the public key in its manifest.
const chromiumExtensionId = 'mcdabfggbkcdpfcleebgkaabckciibpb';
const exampleExtensionId = 'ldfideoggalmmmcjfbmgpnpggbpinoae';
const firefoxAddonId = 'bridge-test@velmor.example';

// --- Arguments and paths ----------------------------------------------------------------------

function parseArguments(argv) {
  const options = {browser: null, build: null, bridge: null, fakeLauncher: false};
  for (let index = 0; index < argv.length; ++index) {
    const name = argv[index];
    if (name === '--browser') options.browser = argv[++index];
    else if (name === '--build') options.build = argv[++index];
    else if (name === '--bridge') options.bridge = argv[++index];
    else if (name === '--fake-launcher') options.fakeLauncher = true;
    else throw new Error(`unknown argument ${name}`);
  }
  if (!['chromium', 'firefox'].includes(options.browser) || !options.build) {
    throw new Error('usage: browser_test.mjs --browser chromium|firefox --build DIR [--bridge PATH] [--fake-launcher]');
  }
  return options;
}

const options = parseArguments(process.argv.slice(2));
const build = path.resolve(options.build);
const bridgePath = fs.realpathSync(options.bridge ?? path.join(build, 'velmor-bridge'));
const registerPath = path.join(build, 'velmor-register');
const companionPath = path.join(build, 'velmor-companion');
const extensionSource = path.join(path.dirname(fileURLToPath(import.meta.url)), 'extension');
// The README's example extension, loaded beside the test's in Chromium.
const exampleExtension = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../examples/extension');

// --- Reporting --------------------------------------------------------------------------------

const startedAt = Date.now();
const results = {passed: 0, failed: 0};

function log(line) {
  console.log(`[${((Date.now() - startedAt) / 1000).toFixed(1)} s] ${line}`);
}

function check(name, passed, detail = '') {
  results[passed ? 'passed' : 'failed'] += 1;
  log(`${passed ? 'ok' : 'FAILED'}: ${name}${detail ? ` (${detail})` : ''}`);
  return passed;
}

// --- Processes --------------------------------------------------------------------------------

const started = [];  // every child still to be stopped: {child, group, name}

// Starts `program` in a session of its own (so that its group id is its pid).
function startProcess(name, program, args, env, output) {
  const child = spawn(program, args, {env, detached: true, stdio: ['ignore', output ?? 'pipe', output ?? 'pipe']});
  const entry = {child, name, exited: false};
  child.on('exit', () => { entry.exited = true; });
  started.push(entry);
  return entry;
}

// Stops a process by its id, or its whole group (a browser and the helpers it started).
async function stopProcess(entry, {group}) {
  const target = group ? -entry.child.pid : entry.child.pid;
  const signal = (name) => { try { process.kill(target, name); } catch { /* already gone */ } };
  if (!entry.exited) {
    signal('SIGTERM');
    if (!await waitFor(() => entry.exited, 10000)) signal('SIGKILL');
    await waitFor(() => entry.exited, 5000);
  }
  // A browser's helpers may outlive it by a moment; they are in its group.
  if (group) signal('SIGKILL');
  started.splice(started.indexOf(entry), 1);
}

async function stopEverything() {
  for (const entry of [...started].reverse()) await stopProcess(entry, {group: entry.group});
}

// Live velmor-bridge processes in the browser's session, found through /proc.
function bridgesIn(session) {
  const found = [];
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      if (fs.readlinkSync(`/proc/${name}/exe`) !== bridgePath) continue;
      const stat = fs.readFileSync(`/proc/${name}/stat`, 'utf8');
      const [state, , , sessionId] = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      if (Number(sessionId) === session && state !== 'Z') found.push(Number(name));
    } catch {
      // The process ended while being looked at.
    }
  }
  return found;
}

// --- The companion, standing for the app ------------------------------------------------------

async function startCompanion(env, args = []) {
  const entry = startProcess('velmor-companion', companionPath, args, env);
  let output = '';
  entry.child.stdout.on('data', (chunk) => { output += chunk; });
  entry.child.stderr.on('data', (chunk) => process.stderr.write(chunk));
  if (!await waitFor(() => output.includes('\n') || entry.exited, 10000)) {
    throw new Error('velmor-companion did not say it was listening');
  }
  if (!output.startsWith('velmor-companion: listening on ')) throw new Error(`velmor-companion: ${output}`);
  return entry;
}

// --- Browsers ---------------------------------------------------------------------------------

function extensionIdOfKey(manifest) {
  const digest = crypto.createHash('sha256').update(Buffer.from(manifest.key, 'base64')).digest('hex');
  return [...digest.slice(0, 32)].map((digit) => String.fromCharCode(97 + parseInt(digit, 16))).join('');
}

const browsers = {
  chromium: {
    // Not /usr/bin/chromium: that wrapper adds flags of its own.
    program: '/usr/lib/chromium/chromium',
    debianPackage: 'chromium',
    registerArguments: ['--browser', 'chromium', '--extension-id', chromiumExtensionId,
      '--extension-id', exampleExtensionId],
    example: true,
    prepare({home, extension}) {
      // The profile sits where Chromium keeps it by default, so that velmor-register's own
      // per-user folder, <profile>/NativeMessagingHosts, is the one Chromium reads.
      const profile = path.join(home, '.config', 'chromium');
      return [
        // Run by root, Chromium refuses its sandbox ("Running as root without --no-sandbox is
        // not supported"); a normal user's runs sandboxed, as it does for every user.
        '--headless=new', ...(process.getuid() === 0 ? ['--no-sandbox'] : []), '--disable-gpu', '--disable-quic', '--no-first-run',
        '--disable-background-networking', '--disable-component-update', '--disable-sync',
        '--disable-default-apps', '--no-default-browser-check',
        // Anything that still reaches for the network gets a closed port on this machine.
        '--proxy-server=http://127.0.0.1:9',
        // Extensions' console lines go to standard error, as the README shows.
        '--enable-logging=stderr',
        `--user-data-dir=${profile}`, `--load-extension=${extension},${exampleExtension}`,
        `--disable-extensions-except=${extension},${exampleExtension}`, 'about:blank',
      ];
    },
  },
  firefox: {
    program: '/usr/lib/firefox-esr/firefox-esr',
    debianPackage: 'firefox-esr',
    registerArguments: ['--browser', 'firefox', '--firefox-extension', firefoxAddonId],
    prepare({root, extension}) {
      const profile = path.join(root, 'firefox-profile');
      fs.mkdirSync(path.join(profile, 'extensions'), {recursive: true});
      // An unsigned add-on, installed as a pointer file to its folder; ESR lets it run when
      // signatures are not required and the profile's own scope is enabled.
      fs.writeFileSync(path.join(profile, 'extensions', firefoxAddonId), extension);
      const prefs = {
        'xpinstall.signatures.required': false,
        'extensions.autoDisableScopes': 0,
        'extensions.enabledScopes': 15,
        'browser.shell.checkDefaultBrowser': false,
        'browser.startup.homepage_override.mstone': 'ignore',
        'datareporting.policy.dataSubmissionEnabled': false,
        'datareporting.healthreport.uploadEnabled': false,
        'toolkit.telemetry.reportingpolicy.firstRun': false,
        'app.update.enabled': false,
        'app.normandy.enabled': false,
        'extensions.update.enabled': false,
        'extensions.getAddons.cache.enabled': false,
        'network.captive-portal-service.enabled': false,
        'network.connectivity-service.enabled': false,
        'browser.safebrowsing.update.enabled': false,
        'dom.push.connection.enabled': false,
        // Anything that still reaches for the network goes to a closed port on this machine;
        // 127.0.0.1 itself is never proxied.
        'network.proxy.type': 1,
        'network.proxy.http': '127.0.0.1',
        'network.proxy.http_port': 9,
        'network.proxy.ssl': '127.0.0.1',
        'network.proxy.ssl_port': 9,
      };
      const lines = Object.entries(prefs).map(([name, value]) => `user_pref(${JSON.stringify(name)}, ${JSON.stringify(value)});`);
      fs.writeFileSync(path.join(profile, 'user.js'), lines.join('\n') + '\n');
      return ['--headless', '--no-remote', '--profile', profile, 'about:blank'];
    },
  },
};

// --- The test ---------------------------------------------------------------------------------

async function main(root) {
  const browser = browsers[options.browser];
  if (!check(`${browser.program} is installed (Debian: ${browser.debianPackage}; scripts/install-deps.sh browser installs it)`,
      fs.existsSync(browser.program))) {
    return 1;
  }
  const home = path.join(root, 'home');
  const temporary = path.join(root, 'tmp');
  fs.mkdirSync(home);
  fs.mkdirSync(temporary);
  const launchLog = path.join(root, 'launch.log');
  const env = {
    PATH: process.env.PATH ?? '/usr/bin:/bin', HOME: home, TMPDIR: temporary, LANG: 'C.UTF-8',
    VELMOR_FAKE_LAUNCH_LOG: launchLog, MOZ_CRASHREPORTER_DISABLE: '1',
  };

  // The extension, with the address of this test's server.
  const extension = new Extension(log);
  const port = await extension.listen();
  const extensionCopy = path.join(root, 'extension');
  fs.cpSync(extensionSource, extensionCopy, {recursive: true});
  fs.writeFileSync(path.join(extensionCopy, 'config.js'), `self.testServer = 'http://127.0.0.1:${port}';\n`);
  const manifest = JSON.parse(fs.readFileSync(path.join(extensionSource, 'manifest.json'), 'utf8'));
  const exampleManifest = JSON.parse(fs.readFileSync(path.join(exampleExtension, 'manifest.json'), 'utf8'));
  check('the extension ids follow from their keys',
      extensionIdOfKey(manifest) === chromiumExtensionId && extensionIdOfKey(exampleManifest) === exampleExtensionId,
      `${extensionIdOfKey(manifest)} ${extensionIdOfKey(exampleManifest)}`);

  const registered = execFileSync(registerPath, ['write', '--bridge', bridgePath, ...browser.registerArguments],
      {env, encoding: 'utf8', timeout: 10000});
  log(`velmor-register: ${registered.trim()}`);

  let companion = await startCompanion(env);

  // What velmor-register doctor says of this set-up, before the browser shows it. The bridge
  // registered is the test's own build and gtk-launch may be missing here: notes, not problems.
  const doctor = spawnSync(registerPath, ['doctor', '--browser', options.browser], {env, encoding: 'utf8', timeout: 10000});
  const verdict = (doctor.stdout ?? '').trimEnd().split('\n').pop();
  const displayName = {chromium: 'Chromium', firefox: 'Firefox'}[options.browser];
  if (!check(`velmor-register doctor --browser ${options.browser} says all is well`,
      doctor.status === 0 && verdict === `all is well: ${displayName} can start the bridge, and the bridge can reach the app`,
      `status ${doctor.status}: ${verdict}`)) {
    console.log(doctor.stdout, doctor.stderr);
  }

  const browserLog = path.join(root, 'browser.log');
  const logFd = fs.openSync(browserLog, 'w');
  const browserProcess = startProcess(options.browser, browser.program,
      browser.prepare({root, home, extension: extensionCopy}), env, logFd);
  browserProcess.group = true;
  fs.closeSync(logFd);
  const session = browserProcess.child.pid;

  const greeting = await extension.greeting(60000, () => browserProcess.exited);
  // Where a normal user's Chromium finds no sandbox it can start (no user namespaces, and no
  // setuid chrome-sandbox from the chromium-sandbox package), it stops at once and says so.
  const noSandbox = fs.readFileSync(browserLog, 'utf8').split('\n')
      .find((line) => /No usable sandbox|SUID sandbox helper binary/.test(line));
  if (greeting === null && noSandbox !== undefined) {
    log(`${options.browser} cannot start its sandbox here: skipping. It says: ${noSandbox.trim()}`);
    return skipStatus;
  }
  if (!check('the extension started and reached the test', greeting?.hello !== undefined)) return 1;
  log(`browser up after ${Date.now() - startedAt} ms: ${greeting.hello}`);
  const browserOutput = () => fs.readFileSync(browserLog, 'utf8');
  if (browser.example) {
    // The README's walk-through: the example's message comes back through the companion.
    const reply = 'velmor example: reply {"text":"hello from the extension"}';
    check("the README's example extension logs its message coming back",
        await waitFor(() => browserOutput().includes(reply), 20000));
    check("the example's bridge ends", await waitFor(() => bridgesIn(session).length === 0, 5000),
        `left: ${bridgesIn(session)}`);
  }

  // Sizes: a few bytes, about 100 KB, just under 1 MiB and exactly 1 MiB of JSON each way.
  const sizes = [24, 100 * 1024, maxFrameBytes - 100, maxFrameBytes];
  const echo = await extension.run({name: 'echo', sizes});
  check('messages of several sizes and non-ASCII text come back equal and in order', echo.problem === null,
      echo.problem ?? `JSON bytes ${echo.bytes.join(', ')} in ${Math.round(echo.ms)} ms`);

  const burst = await extension.run({name: 'burst', count: 300});
  check('a burst of 300 messages comes back equal and in order', burst.problem === null,
      burst.problem ?? `${Math.round(burst.ms)} ms`);

  const oneShots = await extension.run({name: 'oneShots', count: 5});
  check('five one-shot messages each get their own reply', oneShots.problem === null,
      oneShots.problem ?? `${Math.round(oneShots.ms)} ms`);
  check('the one-shot bridges end', await waitFor(() => bridgesIn(session).length === 0, 5000),
      `left: ${bridgesIn(session)}`);

  const opened = await extension.run({name: 'openPort'});
  const running = bridgesIn(session);
  check('an open port has one bridge running', opened.problem === null && running.length === 1,
      opened.problem ?? `bridges: ${running}`);
  await extension.run({name: 'closePort'});
  const closedAt = Date.now();
  const gone = await waitFor(() => bridgesIn(session).length === 0, 10000, 20);
  const goneMs = Date.now() - closedAt;
  check('the bridge is gone within 10 s of the extension disconnecting',
      running.length === 1 && gone, `${goneMs} ms`);

  // The app sends a small frame, then one a byte over the limit.
  await stopProcess(companion, {group: false});
  const oversized = path.join(root, 'oversized.frame');
  const payload = Buffer.from(`{"pad":"${'y'.repeat(maxFrameBytes + 1 - 10)}"}`);
  const prefix = Buffer.alloc(4);
  prefix.writeUInt32LE(payload.length);
  fs.writeFileSync(oversized, Buffer.concat([prefix, payload]));
  const before = {before: 'the oversized frame'};
  companion = await startCompanion(env, ['--send-frame', JSON.stringify(before), '--send', oversized]);
  const over = await extension.run({name: 'oversizedFromApp'});
  check('a frame over 1 MiB from the app ends the port, and only the frame before it arrives',
      over.ended !== null && JSON.stringify(over.messages) === JSON.stringify([before]), JSON.stringify(over));
  const rejectedLine = `[VelmorBridge] Rejecting frame of ${maxFrameBytes + 1} bytes`;
  const shownInLog = await waitFor(() => browserOutput().includes(rejectedLine), 3000);
  log(`the bridge's line ${shownInLog ? 'appears' : 'does not appear'} in the browser's output`);
  if (options.browser === 'chromium') check("the bridge's diagnostic line reaches the browser's standard error", shownInLog);

  // The browser is still well: a new app, a new port and a one-shot work as before.
  await stopProcess(companion, {group: false});
  companion = await startCompanion(env);
  const after = await extension.run({name: 'echo', sizes: [24]});
  const afterOneShot = await extension.run({name: 'oneShots', count: 1});
  check('the browser still relays after the oversized frame', after.problem === null && afterOneShot.problem === null,
      after.problem ?? afterOneShot.problem ?? '');

  // The app is away.
  await stopProcess(companion, {group: false});
  fs.rmSync(launchLog, {force: true});
  const away = await extension.run({name: 'appUnavailable'}, 60000);
  const portReply = away.port.messages;
  const replyMs = away.port.messageMs[0];
  check('with the app away, the port gets the app_unavailable error object',
      portReply.length === 1 && JSON.stringify(portReply[0]) === JSON.stringify(unavailableReply), JSON.stringify(portReply));
  check('... after about 3 seconds', replyMs >= 2500 && replyMs <= 10000, `${Math.round(replyMs)} ms`);
  check('... and then the port ends', away.port.ended !== null, JSON.stringify(away.port.ended));
  check('with the app away, a one-shot gets the same error object as its reply',
      JSON.stringify(away.oneShot.reply) === JSON.stringify(unavailableReply), JSON.stringify(away.oneShot));
  if (options.fakeLauncher) {
    const launches = fs.existsSync(launchLog) ? fs.readFileSync(launchLog, 'utf8').trim().split('\n') : [];
    check('each of the two bridges asked once for the app to start', launches.length === 2, launches.join(' / '));
  }
  check('no bridge is left running', await waitFor(() => bridgesIn(session).length === 0, 5000),
      `left: ${bridgesIn(session)}`);

  extension.finish();
  return results.failed === 0 ? 0 : 1;
}

async function runWithLimits() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), `velmor-${options.browser}-`));
  let status = 1;
  let timer = null;
  try {
    const limit = new Promise((resolve) => {
      timer = setTimeout(() => {
        check(`the test ends within ${overallLimitMs / 1000} s`, false);
        resolve(1);
      }, overallLimitMs);
    });
    status = await Promise.race([main(root), limit]);
  } catch (error) {
    check('the test ran to its end', false, String(error?.stack ?? error));
  } finally {
    clearTimeout(timer);
    await stopEverything();
    const browserLog = path.join(root, 'browser.log');
    if (results.failed > 0 && fs.existsSync(browserLog)) {
      log('last lines of the browser\'s output:');
      console.log(fs.readFileSync(browserLog, 'utf8').split('\n').filter((l) => !/dbus|DBus|UPower/.test(l)).slice(-30).join('\n'));
    }
    fs.rmSync(root, {recursive: true, force: true});
  }
  if (status !== skipStatus) {
    status = results.failed === 0 ? 0 : 1;
    console.log(`${options.browser}: ${results.passed} passed, ${results.failed} failed`);
  }
  process.exit(status);
}

for (const signal of ['SIGINT', 'SIGTERM']) {
  process.on(signal, async () => {
    await stopEverything();
    process.exit(1);
  });
}

runWithLimits();
