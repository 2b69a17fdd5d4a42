// The page's pure rules under Node: what Start sends for the destination
// fields and what the page shows of it, messages, units, states and the
// report for support. The profile parser has its own table
// (profile_params.test.mjs).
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

// [what the page computes, what it must be]
const shown = [
  [format.destination_problem(''), 'Missing RTMP destination.'],
  [format.destination_problem('rtmps://host/live/key'), 'Destination must begin with rtmp://.'],
  [format.destination_problem(`rtmp://h/${'k'.repeat(1015)}`), 'Destination is too long: at most 1023 bytes.'],
  [format.destination_problem(`rtmp://h/${'k'.repeat(1014)}`), null],
  [format.format_bytes(999), '999 B'],
  [format.format_bytes(4_500_000_000), '4.50 GB'],
  [format.format_bitrate(2_500_000), '2.50 Mbit/s'],
  [format.format_bitrate(800_000), '800 kbit/s'],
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
