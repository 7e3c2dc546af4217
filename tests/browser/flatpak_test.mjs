// A browser in a Flatpak sandbox, as it happens: a real Chromium runs inside bubblewrap laid out
// as Flatpak lays out org.chromium.Chromium (of the home only ~/.var/app/<id>, at the same path;
// XDG_CONFIG_HOME, XDG_DATA_HOME and XDG_CACHE_HOME in it; /.flatpak-info; none of the host's
// /usr/local, nor the build folder), with the test extension in extension/. velmor-register,
// run outside as a user runs it, sets the sandbox up; the bridge copy inside reaches
// velmor-companion outside, which serves with velmor_listen(NULL, ...) as an app does; with the
// app gone the extension gets the framed error at once; after velmor-register remove nothing of
// velmor-register's is left in the sandbox. Then the same for Firefox's folder in its Flatpak,
// without a browser: the bridge copy run inside by hand, as Firefox runs it.
//
//   node flatpak_test.mjs --build BUILD_DIR
//
// Run by root, it then runs again as another user (nobody), from a copy of its own.
// Exit status: 0 every check passed; 1 one failed; 77 this machine cannot make a sandbox with
// bwrap (bwrap's own line says why). bubblewrap or Chromium missing is a failure:
// scripts/install-deps.sh browser installs them. Every process it starts runs in a session
// of its own and is stopped by its id; every wait is bounded.

import {execFileSync, spawn, spawnSync} from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import {fileURLToPath} from 'node:url';

import {Extension, waitFor} from './extension_server.mjs';

const skipStatus = 77;
const overallLimitMs = 240000;
const maxFrameBytes = 1048576;
const otherUser = 65534;
const chromium = '/usr/lib/chromium/chromium';
const extensionId = 'mcdabfggbkcdpfcleebgkaabckciibpb';
const addonId = 'bridge-test@velmor.example';
const chromiumApp = 'org.chromium.Chromium';
const firefoxApp = 'org.mozilla.firefox';
// What the bridge inside a sandbox answers when nobody listens: it cannot start the app there.
const sandboxedReply = {
  ok: false,
  error: {
    code: 'app_unavailable',
    message: 'Velmor must be running for this browser, whose sandbox can\u2019t start it. Open Velmor and try again.',
  },
};
// Well below the 3 s for which a bridge outside a sandbox keeps trying while the app starts.
const atOnceMs = 2000;

const here = path.dirname(fileURLToPath(import.meta.url));
const argv = process.argv.slice(2);
if (argv[0] !== '--build' || !argv[1]) throw new Error('usage: flatpak_test.mjs --build BUILD_DIR');
const build = path.resolve(argv[1]);
const program = (name) => path.join(build, name);

// --- Reporting --------------------------------------------------------------------------------

const startedAt = Date.now();
const results = {passed: 0, failed: 0};
const who = process.getuid() === 0 ? 'root' : `uid ${process.getuid()}`;
function log(line) {
  console.log(`[${who} ${((Date.now() - startedAt) / 1000).toFixed(1)} s] ${line}`);
}
function check(name, passed, detail = '') {
  results[passed ? 'passed' : 'failed'] += 1;
  log(`${passed ? 'ok' : 'FAILED'}: ${name}${detail ? ` (${detail})` : ''}`);
  return passed;
}
const readOr = (file, fallback = '') => { try { return fs.readFileSync(file, 'utf8'); } catch { return fallback; } };
const linkOr = (file) => { try { return fs.readlinkSync(file); } catch { return null; } };

// --- Processes: each in a session of its own, stopped by its group -----------------------------

const running = [];
function start(name, file, args, env, output) {
  const child = spawn(file, args, {detached: true, env, stdio: ['pipe', output ?? 'pipe', output ?? 'pipe']});
  const entry = {name, child, exited: false, status: null};
  child.on('exit', (status) => { entry.exited = true; entry.status = status; });
  running.push(entry);
  return entry;
}
async function stop(entry) {
  const signal = (name) => { try { process.kill(-entry.child.pid, name); } catch { /* gone */ } };
  if (!entry.exited) {
    signal('SIGTERM');
    if (!await waitFor(() => entry.exited, 10000)) signal('SIGKILL');
    await waitFor(() => entry.exited, 5000);
  }
  signal('SIGKILL');
  running.splice(running.indexOf(entry), 1);
}
async function stopAll() { for (const entry of [...running].reverse()) await stop(entry); }

// The processes of the pid namespace `namespace`, found through /proc.
function processesIn(namespace) {
  return fs.readdirSync('/proc').filter((name) => /^\d+$/.test(name))
      .filter((pid) => linkOr(`/proc/${pid}/ns/pid`) === namespace)
      .filter((pid) => !/^State:\s+Z/m.test(readOr(`/proc/${pid}/status`)));
}
const commandLine = (pid) => readOr(`/proc/${pid}/cmdline`).split('\0').slice(0, -1);

// The pid namespace of the sandbox that bwrap `entry` made: its first process's.
async function sandboxNamespace(entry) {
  let namespace = null;
  await waitFor(() => {
    const pid = entry.child.pid;
    const children = readOr(`/proc/${pid}/task/${pid}/children`).trim().split(/\s+/);
    const found = children[0] ? linkOr(`/proc/${children[0]}/ns/pid`) : null;
    if (found && found !== linkOr('/proc/self/ns/pid')) namespace = found;
    return namespace !== null || entry.exited;
  }, 10000);
  return namespace;
}

// --- The app outside: velmor-companion with no --socket serves the host and the sandboxes -------

async function startApp(env) {
  const entry = start('velmor-companion', program('velmor-companion'), [], env);
  entry.said = '';
  entry.child.stdout.on('data', (chunk) => { entry.said += chunk; });
  entry.child.stderr.on('data', (chunk) => { entry.said += chunk; });
  if (!await waitFor(() => entry.said.includes('listening on ') || entry.exited, 10000)) {
    throw new Error(`velmor-companion did not listen: ${entry.said}`);
  }
  return entry;
}
// Whether the app says it serves `endpoint`, within `ms`.
const serves = (app, endpoint, ms) =>
  waitFor(() => app.said.includes(`velmor-companion: also listening on ${endpoint}\n`), ms);

// --- The sandbox, as Flatpak lays one out ------------------------------------------------------

// bwrap's arguments for the Flatpak of `appId` in `home`: of the home only the app's folder, at
// the same path; the host's /usr without /usr/local; of /etc what a browser reads; a fresh /tmp,
// so that neither the build folder nor this test's own folders are there. The network is shared,
// as Flatpak shares it with a browser, so 127.0.0.1 is the host's. --disable-userns does what
// Flatpak's seccomp filter does: nothing inside may make a user namespace of its own.
function layout({home, appId, info, binds = []}) {
  const uid = process.getuid();
  const app = path.join(home, '.var', 'app', appId);
  return [
    '--disable-userns', '--unshare-user', '--unshare-pid', '--unshare-ipc', '--unshare-uts',
    '--unshare-cgroup-try', '--die-with-parent',
    '--ro-bind', '/usr', '/usr', '--tmpfs', '/usr/local',
    '--symlink', 'usr/bin', '/bin', '--symlink', 'usr/sbin', '/sbin', '--symlink', 'usr/lib', '/lib',
    '--symlink', 'usr/lib64', '/lib64',
    '--proc', '/proc', '--dev', '/dev', '--tmpfs', '/tmp', '--dir', '/var/tmp', '--dir', `/run/user/${uid}`,
    '--ro-bind', '/sys/block', '/sys/block', '--ro-bind', '/sys/bus', '/sys/bus',
    '--ro-bind', '/sys/class', '/sys/class', '--ro-bind', '/sys/dev', '/sys/dev',
    '--ro-bind', '/sys/devices', '/sys/devices',
    '--ro-bind', '/etc/ld.so.cache', '/etc/ld.so.cache', '--ro-bind', '/etc/fonts', '/etc/fonts',
    '--ro-bind', '/etc/ssl', '/etc/ssl', '--ro-bind', '/etc/passwd', '/etc/passwd',
    '--ro-bind', '/etc/group', '/etc/group', '--ro-bind', '/etc/nsswitch.conf', '/etc/nsswitch.conf',
    '--ro-bind', '/etc/hosts', '/etc/hosts', '--ro-bind-try', '/etc/localtime', '/etc/localtime',
    '--ro-bind-try', '/etc/machine-id', '/etc/machine-id',
    '--bind', app, app, ...binds,
    '--ro-bind', info, '/.flatpak-info',
    '--clearenv', '--setenv', 'PATH', '/usr/bin:/bin', '--setenv', 'LANG', 'C.UTF-8',
    '--setenv', 'HOME', home, '--setenv', 'XDG_CONFIG_HOME', path.join(app, 'config'),
    '--setenv', 'XDG_DATA_HOME', path.join(app, 'data'), '--setenv', 'XDG_CACHE_HOME', path.join(app, 'cache'),
    '--setenv', 'XDG_RUNTIME_DIR', `/run/user/${uid}`, '--setenv', 'FLATPAK_ID', appId,
    '--chdir', home,
  ];
}

// What Flatpak writes at /.flatpak-info, a key file naming the app.
function flatpakInfo(file, appId) {
  fs.writeFileSync(file, `[Application]\nname=${appId}\nruntime=runtime/org.freedesktop.Platform/x86_64/24.08\n\n` +
      `[Instance]\ninstance-id=1234567890\nbranch=stable\narch=x86_64\nflatpak-version=1.14.10\n`);
}

// Whether bwrap can make a sandbox here at all: the least one, with nothing of the test's layout.
// Its failure is the machine's (user namespaces off, refused by seccomp or AppArmor, none left),
// and bwrap's own line says which; any failure after this is a real one.
function machineCannot() {
  const probe = spawnSync('bwrap', ['--unshare-user', '--unshare-pid', '--die-with-parent',
    '--ro-bind', '/usr', '/usr', '--symlink', 'usr/lib', '/lib', '--symlink', 'usr/lib64', '/lib64',
    '--symlink', 'usr/bin', '/bin', '--proc', '/proc', '--dev', '/dev', '--tmpfs', '/tmp', '--', '/usr/bin/true'],
  {encoding: 'utf8', timeout: 10000});
  if (probe.status === 0) return null;
  const facts = ['/proc/sys/user/max_user_namespaces', '/proc/sys/kernel/unprivileged_userns_clone',
    '/proc/sys/kernel/apparmor_restrict_unprivileged_userns']
      .filter((file) => fs.existsSync(file)).map((file) => `${file.slice(10)}=${readOr(file).trim()}`);
  return `bwrap cannot make a sandbox here (${who}; ${facts.join(', ')}): ` +
      `${(probe.stderr ?? '').trim() || `status ${probe.status}`}`;
}

// The names under `folder` of velmor-register's making: manifests of the host and Velmor folders.
function oursUnder(folder) {
  const found = [];
  const walk = (at) => {
    for (const entry of fs.readdirSync(at, {withFileTypes: true})) {
      const full = path.join(at, entry.name);
      if (entry.name === 'com.velmor.bridge.json' || entry.name === 'Velmor' || entry.name.startsWith('velmor-')) {
        found.push(path.relative(folder, full));
      }
      if (entry.isDirectory()) walk(full);
    }
  };
  if (fs.existsSync(folder)) walk(folder);
  return found;
}

// Runs velmor-register outside, as the user runs it.
function register(env, args) {
  const run = spawnSync(program('velmor-register'), args, {env, encoding: 'utf8', timeout: 20000});
  log(`velmor-register ${args.join(' ')}: status ${run.status}\n${run.stdout}${run.stderr}`.trimEnd());
  return run;
}

// --- Chromium in its Flatpak -------------------------------------------------------------------

async function chromiumInItsSandbox({root, home, env}) {
  const app = path.join(home, '.var', 'app', chromiumApp);
  const manifest = path.join(app, 'config', 'chromium', 'NativeMessagingHosts', 'com.velmor.bridge.json');
  const copy = path.join(app, 'data', 'Velmor', 'velmor-bridge');
  const endpoint = path.join(app, 'data', 'Velmor', 'bridge.sock');
  fs.mkdirSync(path.join(home, '.local', 'share', 'flatpak', 'app', chromiumApp), {recursive: true});

  // The app runs first; the sandbox set up while it runs is served within a few seconds.
  let companion = await startApp(env);
  const written = register(env, ['write', '--browser', 'chromium', '--extension-id', extensionId]);
  check('velmor-register write puts the manifest in the sandbox\'s own folder, and the bridge copy there',
      written.status === 0 && written.stdout.includes(`chromium: wrote ${manifest}\n`) &&
      written.stdout.includes(` to ${copy} for Chromium's Flatpak`), written.stdout + written.stderr);
  const named = JSON.parse(readOr(manifest, '{}')).path;
  check(`the manifest names the bridge copy under ~/.var/app/${chromiumApp}/`,
      named === copy && named.startsWith(`${app}/`), String(named));
  check('the bridge copy is the bridge beside velmor-register, executable',
      fs.existsSync(copy) && fs.readFileSync(copy).equals(fs.readFileSync(program('velmor-bridge'))) &&
      (fs.statSync(copy).mode & 0o777) === 0o755);
  check('the app outside serves the sandbox once it is set up', await serves(companion, endpoint, 10000),
      companion.said.trim());

  const needed = spawnSync('objdump', ['-p', copy], {encoding: 'utf8'});
  const libraries = [...(needed.stdout ?? '').matchAll(/^\s*NEEDED\s+(\S+)$/gm)].map((m) => m[1]);
  check('the bridge copy needs no library but the C library, which every Flatpak runtime has',
      needed.status === 0 && libraries.every((name) => /^(libc\.so\.6|ld-linux[-\w.]*\.so\.\d)$/.test(name)),
      libraries.join(' '));
  const symbols = spawnSync('objdump', ['-T', copy], {encoding: 'utf8'}).stdout ?? '';
  const versions = [...new Set([...symbols.matchAll(/GLIBC_([0-9.]+)/g)].map((m) => m[1]))]
      .sort((a, b) => a.localeCompare(b, undefined, {numeric: true}));
  log(`the bridge copy needs glibc ${versions.at(-1)} or later`);

  const doctor = spawnSync(program('velmor-register'), ['doctor', '--browser', 'chromium'], {env, encoding: 'utf8', timeout: 20000});
  check('velmor-register doctor says the app serves the sandbox',
      (doctor.stdout ?? '').includes(`chromium  ok       the app serves the sandbox at ${endpoint}\n`), doctor.stdout);

  // The sandbox's layout, checked from inside: a failure here is a real one.
  const info = path.join(root, 'chromium-flatpak-info');
  flatpakInfo(info, chromiumApp);
  const extension = path.join(root, 'extension');
  const bwrapLayout = layout({home, appId: chromiumApp, info, binds: ['--ro-bind', extension, '/run/velmor-test/extension']});
  const inside = spawnSync('bwrap', [...bwrapLayout, '--', '/bin/sh', '-c', `
      set -e
      grep -qx "name=${chromiumApp}" /.flatpak-info
      [ -z "$(ls -A /usr/local)" ] || { echo "/usr/local is there"; exit 1; }
      for p in "$@"; do [ ! -e "$p" ] || { echo "$p is there"; exit 1; }; done
      "$XDG_DATA_HOME/Velmor/velmor-bridge" --version`, 'inside', build, here, path.join(home, '.config'),
    path.join(home, '.local'), path.join(home, '.var', 'app', firefoxApp)], {encoding: 'utf8', timeout: 20000});
  if (!check('the sandbox is laid out as Flatpak lays out a browser, and the bridge copy runs in it',
      inside.status === 0, (inside.stdout + inside.stderr).trim())) return;

  const browser = new Extension(log);
  const port = await browser.listen();
  fs.writeFileSync(path.join(extension, 'config.js'), `self.testServer = 'http://127.0.0.1:${port}';\n`);
  const browserLog = path.join(root, 'chromium.log');
  const logFd = fs.openSync(browserLog, 'w');
  // --no-sandbox: in a Flatpak Chromium cannot make the namespace sandbox of its own either
  // (--disable-userns above stands for Flatpak's refusal), and its setuid helper cannot work in a
  // user namespace. Its sandbox confines only renderers and helpers, never the browser process,
  // which is what starts the bridge: the bridge runs in the same place either way. No
  // --user-data-dir: like a Flatpak Chromium it finds $XDG_CONFIG_HOME/chromium itself, and the
  // manifest folder in it (--ozone-platform=headless keeps that; --headless=new would not).
  const bwrap = start('bwrap', 'bwrap', [...bwrapLayout, '--', chromium, '--no-sandbox',
    '--ozone-platform=headless', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
    '--disable-default-apps', '--no-default-browser-check', '--proxy-server=http://127.0.0.1:9',
    '--enable-logging=stderr', '--load-extension=/run/velmor-test/extension',
    '--disable-extensions-except=/run/velmor-test/extension', 'about:blank'], env, logFd);
  fs.closeSync(logFd);
  const namespace = await sandboxNamespace(bwrap);
  check('bwrap made the sandbox', namespace !== null, String(namespace));
  const bridgesInside = () => processesIn(namespace).filter((pid) => commandLine(pid)[0] === copy);
  try {
    const hello = await browser.greeting(60000, () => bwrap.exited);
    if (!check('Chromium started inside the sandbox and its extension reached the test', hello?.hello !== undefined,
        hello ? JSON.stringify(hello).slice(0, 200) : readOr(browserLog).split('\n').slice(-10).join('\n'))) return;

    const sizes = [24, 100 * 1024, maxFrameBytes - 100, maxFrameBytes];
    const echo = await browser.run({name: 'echo', sizes});
    check(`messages of ${sizes.join(', ')} bytes and non-ASCII text come back through the bridge inside`,
        echo.problem === null, echo.problem ?? `${Math.round(echo.ms)} ms`);

    const opened = await browser.run({name: 'openPort'});
    const bridges = bridgesInside();
    check('an open port has one bridge running, the copy inside the sandbox', opened.problem === null && bridges.length === 1,
        opened.problem ?? `bridges: ${bridges}`);
    if (bridges.length === 1) {
      const parent = /^PPid:\s+(\d+)/m.exec(readOr(`/proc/${bridges[0]}/status`))?.[1];
      const parentLine = commandLine(parent);
      check('Chromium\'s browser process started it, with the extension\'s origin',
          parentLine[0] === chromium && !parentLine.some((word) => word.startsWith('--type=')) &&
          commandLine(bridges[0])[1] === `chrome-extension://${extensionId}/`, commandLine(bridges[0]).join(' '));
    }
    await browser.run({name: 'closePort'});
    check('the bridge ends when the port closes', await waitFor(() => bridgesInside().length === 0, 10000));
    const oneShots = await browser.run({name: 'oneShots', count: 3});
    check('three one-shot messages each get their own reply', oneShots.problem === null, oneShots.problem ?? '');

    // The app gone: the bridge inside answers at once, since it cannot start the app from there.
    await stop(companion);
    companion = null;
    const away = await browser.run({name: 'appUnavailable'});
    const replyMs = away.port.messageMs[0] ?? -1;
    check('with the app away, the port gets the framed app_unavailable error of a sandbox, at once, then ends',
        away.port.messages.length === 1 && JSON.stringify(away.port.messages[0]) === JSON.stringify(sandboxedReply) &&
        replyMs >= 0 && replyMs < atOnceMs && away.port.ended !== null,
        `${JSON.stringify(away.port.messages)} after ${Math.round(replyMs)} ms`);
    check('... and a one-shot the same error',
        JSON.stringify(away.oneShot.reply) === JSON.stringify(sandboxedReply), JSON.stringify(away.oneShot));
    check('the bridge said why in Chromium\'s standard error',
        await waitFor(() => readOr(browserLog).includes('cannot be started from inside a Flatpak sandbox'), 5000));
    check('no bridge is left running', await waitFor(() => bridgesInside().length === 0, 5000));
  } finally {
    browser.finish();
    if (companion) await stop(companion);
    await stop(bwrap);
    if (results.failed > 0) {
      log('last lines of Chromium\'s output:');
      console.log(readOr(browserLog).split('\n').filter((line) => !/dbus|DBus|UPower/.test(line)).slice(-20).join('\n'));
    }
  }
  check('nothing is left in the sandbox\'s processes once bwrap is stopped',
      await waitFor(() => processesIn(namespace).length === 0, 5000));

  const removed = register(env, ['remove', '--browser', 'chromium']);
  check('velmor-register remove takes the sandbox\'s manifest and bridge copy away', removed.status === 0 &&
      removed.stdout.includes(`chromium: removed ${manifest}\n`) && removed.stdout.includes(`chromium: removed ${copy}\n`),
  removed.stdout + removed.stderr);
  check('nothing of velmor-register\'s is left in the sandbox', oursUnder(app).length === 0, oursUnder(app).join(' '));
}

// --- Firefox's folder in its Flatpak, without a browser -----------------------------------------

// Runs the bridge copy inside the sandbox as Firefox runs a host, with the manifest's path and the
// add-on's id, and sends it `frames`: what comes back, its exit status and how long it took.
async function runAsFirefoxWould({bwrapLayout, bridge, manifestInside, frames, env}) {
  const began = Date.now();
  const entry = start('bridge in bwrap', 'bwrap', [...bwrapLayout, '--', '/bin/sh', '-c',
    // Firefox in the sandbox finds the manifest in ~/.mozilla, which its Flatpak keeps.
    'test -f "$1" || { echo "no manifest at $1 inside the sandbox" >&2; exit 3; }; exec "$0" "$1" "$2"',
    bridge, manifestInside, addonId], env);
  let received = Buffer.alloc(0);
  let errors = '';
  entry.child.stdout.on('data', (chunk) => { received = Buffer.concat([received, chunk]); });
  entry.child.stderr.on('data', (chunk) => { errors += chunk; });
  for (const frame of frames) {
    const body = Buffer.from(JSON.stringify(frame));
    const length = Buffer.alloc(4);
    length.writeUInt32LE(body.length);
    entry.child.stdin.write(Buffer.concat([length, body]));
  }
  const replies = () => {
    const out = [];
    for (let at = 0; at + 4 <= received.length;) {
      const size = received.readUInt32LE(at);
      if (at + 4 + size > received.length) break;
      out.push(JSON.parse(received.subarray(at + 4, at + 4 + size).toString('utf8')));
      at += 4 + size;
    }
    return out;
  };
  await waitFor(() => replies().length >= frames.length || entry.exited, 20000);
  const ms = Date.now() - began;
  entry.child.stdin.end();
  await waitFor(() => entry.exited, 10000);
  const status = entry.status;
  await stop(entry);
  return {replies: replies(), status, ms, errors};
}

async function firefoxInItsSandbox({root, home, env}) {
  const app = path.join(home, '.var', 'app', firefoxApp);
  const manifest = path.join(app, '.mozilla', 'native-messaging-hosts', 'com.velmor.bridge.json');
  const copy = path.join(app, 'data', 'Velmor', 'velmor-bridge');
  const endpoint = path.join(app, 'data', 'Velmor', 'bridge.sock');
  fs.mkdirSync(path.join(home, '.local', 'share', 'flatpak', 'app', firefoxApp), {recursive: true});

  const written = register(env, ['write', '--browser', 'firefox', '--firefox-extension', addonId]);
  check('velmor-register write puts Firefox\'s manifest in the ~/.mozilla its Flatpak keeps',
      written.status === 0 && written.stdout.includes(`firefox: wrote ${manifest}\n`) &&
      JSON.parse(readOr(manifest, '{}')).path === copy, written.stdout + written.stderr);

  const info = path.join(root, 'firefox-flatpak-info');
  flatpakInfo(info, firefoxApp);
  // Flatpak's --persist=.mozilla: the sandbox's .mozilla is the home's inside.
  const bwrapLayout = layout({home, appId: firefoxApp, info, binds: ['--bind', path.join(app, '.mozilla'), path.join(home, '.mozilla')]});
  const manifestInside = path.join(home, '.mozilla', 'native-messaging-hosts', 'com.velmor.bridge.json');

  const companion = await startApp(env);
  check('the app outside serves Firefox\'s sandbox', await serves(companion, endpoint, 10000), companion.said.trim());
  const frames = [{text: 'through the sandbox \u00e9\u4e16'}, {pad: 'z'.repeat(maxFrameBytes - 20)}];
  const relayed = await runAsFirefoxWould({bwrapLayout, bridge: copy, manifestInside, frames, env});
  check('frames sent to the bridge copy inside come back from the app outside',
      JSON.stringify(relayed.replies) === JSON.stringify(frames),
      `${relayed.replies.length} of ${frames.length} in ${relayed.ms} ms; ${relayed.errors.trim()}`);
  await stop(companion);

  const away = await runAsFirefoxWould({bwrapLayout, bridge: copy, manifestInside, frames: [{seq: 1}], env});
  check('with the app away, the bridge copy answers the framed error at once and ends with status 1',
      JSON.stringify(away.replies) === JSON.stringify([sandboxedReply]) && away.ms < atOnceMs && away.status === 1,
      `${JSON.stringify(away.replies)} in ${away.ms} ms, status ${away.status}; ${away.errors.trim()}`);

  const removed = register(env, ['remove', '--browser', 'firefox']);
  check('velmor-register remove takes it away again, and nothing of its own is left in the sandbox',
      removed.status === 0 && oursUnder(app).length === 0, oursUnder(app).join(' '));
}

// --- The whole test, then as another user -------------------------------------------------------

async function main() {
  if (spawnSync('bwrap', ['--version']).error) {
    check('bubblewrap is installed (scripts/install-deps.sh browser installs it)', false);
    return 1;
  }
  if (!fs.existsSync(chromium)) {
    check(`${chromium} is installed (Debian: chromium; scripts/install-deps.sh browser installs it)`, false);
    return 1;
  }
  const cannot = machineCannot();
  if (cannot) {
    log(`SKIP: ${cannot}`);
    return skipStatus;
  }
  // Short: the sandbox's socket path is the home's and 55 bytes more, within 107.
  const root = fs.mkdtempSync('/tmp/vfp-');
  try {
    fs.chmodSync(root, 0o700);
    const home = path.join(root, 'h');
    fs.mkdirSync(home);
    fs.cpSync(path.join(here, 'extension'), path.join(root, 'extension'), {recursive: true});
    const env = {PATH: '/usr/bin:/bin', HOME: home, LANG: 'C.UTF-8'};
    await chromiumInItsSandbox({root, home, env});
    await firefoxInItsSandbox({root, home, env});
  } finally {
    await stopAll();
    fs.rmSync(root, {recursive: true, force: true});
  }
  return results.failed === 0 ? 0 : 1;
}

// Run by root: the same again as another user, from a copy of the programs and of this test that
// the user owns, in a folder of its own.
function asAnotherUser() {
  const world = fs.mkdtempSync('/tmp/vfp-user-');
  try {
    fs.chmodSync(world, 0o755);
    fs.mkdirSync(path.join(world, 'b'));
    for (const name of ['velmor-register', 'velmor-bridge', 'velmor-companion']) {
      fs.copyFileSync(program(name), path.join(world, 'b', name));
      fs.chmodSync(path.join(world, 'b', name), 0o755);
    }
    fs.cpSync(here, path.join(world, 't'), {recursive: true});
    execFileSync('chown', ['-R', `${otherUser}:${otherUser}`, world]);
    const run = spawnSync('setpriv', [`--reuid=${otherUser}`, `--regid=${otherUser}`, '--clear-groups', '--',
      process.execPath, path.join(world, 't', 'flatpak_test.mjs'), '--build', path.join(world, 'b')],
    {env: {PATH: '/usr/bin:/bin', LANG: 'C.UTF-8'}, stdio: 'inherit', timeout: overallLimitMs});
    return run.status;
  } finally {
    fs.rmSync(world, {recursive: true, force: true});
  }
}

for (const signal of ['SIGINT', 'SIGTERM']) process.on(signal, async () => { await stopAll(); process.exit(1); });
let status = 1;
const limit = setTimeout(async () => {
  check(`the test ends within ${overallLimitMs / 1000} s`, false);
  await stopAll();
  process.exit(1);
}, overallLimitMs);
try {
  status = await main();
} catch (error) {
  check('the test ran to its end', false, String(error?.stack ?? error));
  status = 1;
} finally {
  clearTimeout(limit);
  await stopAll();
}
if (status !== skipStatus) {
  status = results.failed === 0 ? 0 : 1;
  console.log(`flatpak (${who}): ${results.passed} passed, ${results.failed} failed`);
}
if (status === 0 && process.getuid() === 0) {
  const other = asAnotherUser();
  // A machine that lets root make namespaces but not other users skips that half alone.
  if (other === skipStatus) log('as another user: skipped (above, why)');
  else if (other !== 0) status = 1;
}
process.exit(status);
