// The page's pure rules under Node: what Start sends for the destination
// fields and what the page shows of it, the checks before a start, messages,
// units, states and their words, and the report for support. The profile
// parser has its own table (profile_params.test.mjs).
import assert from 'node:assert/strict';
import { test } from 'node:test';

const js = new URL('../../html/js/', import.meta.url);
const format = await import(new URL('format.js', js));

// [server field, key field, URL kept whole, destination sent, preview, key moved out of the URL]
const plans = [
  ['rtmp://127.0.0.1:1935/live/newkey', 'oldkey', false, 'rtmp://127.0.0.1:1935/live/newkey', 'rtmp://127.0.0.1:1935/live/********', 'newkey'],
  [' rtmp://host/live ', ' oldkey ', false, 'rtmp://host/live/oldkey', 'rtmp://host/live/********', ''],
  ['rtmp://host/live/', 'k', false, 'rtmp://host/live/k', 'rtmp://host/live/********', ''],
  ['rtmp://host/live/key?auth=s3cret', 'old', false, 'rtmp://host/live/key?auth=s3cret', 'rtmp://host/live/********', 'key?auth=s3cret'],
  ['rtmp://host/live2?backup=1', 'k', false, 'rtmp://host/live2?backup=1/k', 'rtmp://host/live2?backup=1/********', ''],
  ['rtmp://host/live2?backup=1/key', 'old', false, 'rtmp://host/live2?backup=1/key', 'rtmp://host/live2?backup=1/********', 'key'],
  ['rtmp://host/app/inst/key', 'old', false, 'rtmp://host/app/inst/key', 'rtmp://host/app/********', 'inst/key'],
  ['rtmp://host/app/inst', 'key', true, 'rtmp://host/app/inst/key', 'rtmp://host/app/inst/********', ''],
  ['rtmp://user:pw@host:1935/live', 'k', false, 'rtmp://user:pw@host:1935/live/k', 'rtmp://user:********@host:1935/live/********', ''],
  ['rtmp://host:1935', 'k', false, 'rtmp://host:1935/k', 'rtmp://host:1935/********', ''],
  ['rtmp://host/live', '', false, 'rtmp://host/live', 'rtmp://host/live', ''],
  ['', '', false, '', '', ''],
];
for (const [server, key, whole, destination, preview, moved] of plans) {
  test(`destination from ${JSON.stringify([server, key, whole])}`, () => {
    const plan = format.plan_destination(server, key, whole);
    assert.deepEqual([plan.destination, plan.preview, plan.moved ? plan.key : ''], [destination, preview, moved]);
    // The fields after the move, or a saved destination split into them,
    // send the same destination and split no further.
    for (const [fields, kept] of [[plan, whole], [format.split_destination(destination), false]]) {
      const again = format.plan_destination(fields.server, fields.key, kept);
      assert.deepEqual([again.destination, again.moved], [destination, false]);
    }
  });
}

const KEY = 'stream-key';
const SERVER = 'server-url';
const RTMPS = "RTMPS is not supported: use the service's rtmp:// address.";
const HTTPS =
  "An https:// address is a web page, not an RTMP server: use the service's rtmp:// address.";
const SCHEME = 'Destination must begin with rtmp://.';
const TWO = 'The server URL holds two addresses: clear the field, then paste the address again.';
const SPACE_IN_URL = 'The server URL contains a space, which a URL cannot carry.';
const SPACE_IN_KEY = 'The stream key contains a space, which a URL cannot carry.';
const NO_KEY = 'Enter the stream key: the service shows it with the server URL.';
const checks = [
  // name, server field, key field, field with the message ('' for none), message
  ['whole URL', 'rtmp://h:1935/live/key', '', '', ''],
  ['two fields', ' rtmp://h/live ', ' key ', '', ''],
  ['kept whole with its key', 'rtmp://h/app/inst', 'key', '', ''],
  ['empty', ' ', 'key', SERVER, 'Missing RTMP destination.'],
  ['RTMPS', 'RTMPS://h/live/key', '', SERVER, RTMPS],
  ['https', 'https://h/live/key', '', SERVER, HTTPS],
  ['another scheme', 'http://h/live', 'key', SERVER, SCHEME],
  ['no scheme', 'h/live/key', '', SERVER, SCHEME],
  ['upper-case scheme', 'RTMP://h/live/key', '', SERVER, SCHEME],
  ['scheme alone', 'rtmp://', 'key', SERVER, SCHEME],
  ['two URLs', 'rtmp://h/livertmp://h/live/key', '', SERVER, TWO],
  ['space in the URL', 'rtmp://h/my live', 'key', SERVER, SPACE_IN_URL],
  ['tab in the URL', 'rtmp://h/li\tve', 'key', SERVER, SPACE_IN_URL],
  ['space in the key', 'rtmp://h/live', 'my key', KEY, SPACE_IN_KEY],
  ['space in the key of the URL', 'rtmp://h/live/my key', '', KEY, SPACE_IN_KEY],
  ['no-break space', 'rtmp://h/live', 'my\u00a0key', KEY, SPACE_IN_KEY],
  ['control character', 'rtmp://h/live', 'key\u0001', KEY,
    'The stream key contains a control character, which a URL cannot carry.'],
  ['brace', 'rtmp://h/live', 'k{1}', KEY,
    'The stream key contains the character "{", which a URL cannot carry.'],
  ['beyond ASCII', 'rtmp://h/live', 'kl\u00e9', KEY,
    'The stream key contains the character "\u00e9", which a URL cannot carry.'],
  ['no key', 'rtmp://h/live', ' ', KEY, NO_KEY],
  ['no key after the application', 'rtmp://h/live/', '', KEY, NO_KEY],
  ['longest', 'rtmp://h/live', 'k'.repeat(1009), '', ''],
  ['too long', 'rtmp://h/live', 'k'.repeat(1010), KEY,
    'Destination is too long: at most 1023 bytes.'],
];
for (const [name, server, key, field, message] of checks) {
  test(`destination check: ${name}`, () => {
    const check = format.check_destination(server, key, name === 'kept whole with its key');
    const ids = { server: SERVER, key: KEY };
    assert.deepEqual(check ? [ids[check.field], check.message] : ['', ''], [field, message]);
  });
}

const LIVE = { running: true, framesSent: 1234, streamDetails: 'Video', currentBitrate: 2_500_000 };
const words = [
  // name, status, seconds waited for the server, words
  ['no status yet', null, 0, 'Waiting for the first status from Corvane…'],
  ['capture starting', { running: true, framesSent: 0, streamDetails: '' }, 0,
    "Starting: opening the camera's video…"],
  ['connecting', { running: true, framesSent: 0, streamDetails: 'Video' }, 2,
    'Starting: connecting to the RTMP server…'],
  ['server slow', { running: true, framesSent: 0, streamDetails: 'Video' }, 3,
    'Starting: waiting for the RTMP server to answer (3 s)…'],
  ['live', LIVE, 9, 'Live: 1\u2009234 frames sent, 2.50 Mbps.'],
  ['live, first bitrate not measured', { ...LIVE, currentBitrate: 0 }, 0,
    'Live: 1\u2009234 frames sent, measuring the bitrate.'],
  ['stopped', { running: false, lastError: 'Stream stopped.' }, 0, 'Stream stopped.'],
  ['failed', { running: false, lastError: 'Unable to send RTMP packet: x' }, 0, 'Not running.'],
  ['idle', { running: false, lastError: '' }, 0, 'Not running.'],
];
for (const [name, status, waited, line] of words) {
  test(`state words: ${name}`, () => {
    assert.equal(format.state_line(status, waited), line);
  });
}

// [what the page computes, what it must be]
const TWO_URLS = format.plan_destination('rtmp://h/livertmp://h/live/key', '');
const shown = [
  // Two URLs run together are neither split nor shown: the second may hold a key.
  [TWO_URLS.moved, false],
  [TWO_URLS.preview, ''],
  [format.format_bytes(999), '999 B'],
  [format.format_bytes(4_500_000_000), '4.50 GB'],
  [format.format_bitrate(2_500_000), '2.50 Mbps'],
  [format.format_bitrate(1_000_000), '1.00 Mbps'],
  [format.format_bitrate(999_999), '1000 kbps'],
  [format.format_bitrate(800_000), '800 kbps'],
  [format.format_bitrate(1), '1 kbps'],
  [format.format_bitrate(0), '0 kbps'],
  [format.format_count(1234567), '1\u2009234\u2009567'],
  [format.stream_state({ running: true, framesSent: 0 }).key, 'starting'],
  [format.stream_state({ running: true, framesSent: 5 }).key, 'live'],
  [format.stream_state({ running: false, lastError: 'Stream stopped.' }).key, 'stopped'],
  [format.stream_state({ running: false, lastError: 'Unable to connect to RTMP destination: x' }).key, 'failed'],
  [format.stream_state({ running: false, lastError: '' }).key, 'idle'],
];
test('messages, units and states as the page shows them', () => {
  shown.forEach(([actual, expected], row) => assert.equal(actual, expected, `row ${row}`));
});

test('the report for support holds the status and never a stream key', () => {
  const destination = 'rtmp://host/live/topsecret-key';
  const status = { running: false, framesSent: 900, bytesSent: 1234567, destination, serialNumber: 'ACCC8E0B1C2D',
    lastError: `Unable to connect to RTMP destination ${destination}: refused` };
  const form = { destination: 'rtmp://other/app/formkey', profileName: 'P', profileParameters: 'fps=30', silentAudio: false };
  const report = format.diagnostics_report({ status, form });
  assert.doesNotMatch(report, /topsecret|formkey/);
  for (const line of ['Destination: rtmp://host/live/********', 'Frames sent: 900', 'Bytes sent: 1234567 (1.23 MB)',
    'State: Ended with an error', 'Serial number: ACCC8E0B1C2D', 'Destination: rtmp://other/app/********']) {
    assert.ok(report.includes(`${line}\n`), `${line} in\n${report}`);
  }
});
