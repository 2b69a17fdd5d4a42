// The page's own rules, without a browser: profile parameter checks that
// must match the stream worker's, destination rules and masking, units,
// presets, the camera profile list and the diagnostics report.
import assert from 'node:assert/strict';
import path from 'node:path';
import { describe, test } from 'node:test';
import { pathToFileURL } from 'node:url';
import { SOURCE_DIR } from './harness.mjs';

const load = (name) => import(pathToFileURL(path.join(SOURCE_DIR, 'html/js', name)).href);
const params = await load('profile_params.js');
const format = await load('format.js');
const presets = await load('presets.js');
const chart = await load('chart.js');

describe('profile parameter text', () => {
  // [text, message the stream ends with (null: accepted)]
  const cases = [
    ['', null],
    ['videocodec=hevc&resolution=1280x720', null],
    ['VideoCodec=AVC', null],
    ['videocodec=', null],
    ['videocodec=mjpeg', "Selected stream profile uses unsupported video codec 'mjpeg'. Corvane supports H.264, H.265/HEVC, and AV1 profiles."],
    ['videocodec=h264%20', "Selected stream profile uses unsupported video codec 'h264 '. Corvane supports H.264, H.265/HEVC, and AV1 profiles."],
    ['camera=0', "Unsupported stream profile camera value '0'."],
    ['channel=0', null],
    ['camera=-0', "Unsupported stream profile camera value '-0'."],
    ['channel=-0', null],
    ['channel=-1', "Unsupported stream profile channel value '-1'."],
    ['camera=+2', null],
    ['camera=%202', null],
    ['camera=2%20', "Unsupported stream profile camera value '2 '."],
    ['camera=0x10', "Unsupported stream profile camera value '0x10'."],
    ['camera=4294967295', null],
    ['camera=4294967296', "Unsupported stream profile camera value '4294967296'."],
    ['camera=99999999999999999999999', "Unsupported stream profile camera value '99999999999999999999999'."],
    ['resolution=1920X1080', null],
    ['resolution=1920x', "Unsupported stream profile resolution '1920x'; use WIDTHxHEIGHT."],
    ['resolution=x1080', "Unsupported stream profile resolution 'x1080'; use WIDTHxHEIGHT."],
    ['resolution=1920', "Unsupported stream profile resolution '1920'; use WIDTHxHEIGHT."],
    ['resolution=0x1080', "Unsupported stream profile resolution '0x1080'; use WIDTHxHEIGHT."],
    [`resolution=${'0'.repeat(20)}1920x1080`, `Unsupported stream profile resolution '${'0'.repeat(20)}1920x1080'; use WIDTHxHEIGHT.`],
    [`resolution=${'0'.repeat(19)}1920x1080`, null],
    ['resolution=1920X1080x2', "Unsupported stream profile resolution '1920X1080x2'; use WIDTHxHEIGHT."],
    ['fps=0.05', "Unsupported stream profile fps value '0.05'."],
    ['fps=121', "Unsupported stream profile fps value '121'."],
    ['fps=120', null],
    ['fps=0.1', null],
    ['fps=29.97', null],
    ['fps=3e1', null],
    ['fps=0x1Ep0', null],
    ['fps=%2030', null],
    ['fps=30fps', "Unsupported stream profile fps value '30fps'."],
    ['fps=NaN', "Unsupported stream profile fps value 'NaN'."],
    ['fps=inf', "Unsupported stream profile fps value 'inf'."],
    ['fps=30,5', "Unsupported stream profile fps value '30,5'."],
    ['compression=100', null],
    ['compression=101', "Unsupported stream profile compression value '101'."],
    ['compression=-1', "Unsupported stream profile compression value '-1'."],
    ['h264profile=anything at all', null],
    ['keyframeinterval=abc', "Unsupported stream profile keyframe interval value 'abc'."],
    ['videokeyframeinterval=60&keyframeinterval=abc', null],
    ['videobitrate=4294967', null],
    ['videobitrate=4294968', "Unsupported stream profile videobitrate value '4294968'."],
    ['bitrate=x&videobitrate=3000', "Unsupported stream profile bitrate value 'x'."],
    ['bitrate=OFF', null],
    ['bitrate=4294967296', "Unsupported stream profile bitrate value '4294967296'."],
    ['videomaxbitrate=4000&maxbitrate=bad', null],
    ['maxbitrate=bad', "Unsupported stream profile max bitrate value 'bad'."],
    ['abr.target_bitrate=4294967295', null],
    ['videoabrmaxbitrate=4294967295', "Unsupported stream profile ABR bitrate value '4294967295'."],
    ['videobitratemode=Variable', null],
    ['rc.mode=3', null],
    ['bitratemode=4', "Unsupported stream profile bitrate mode '4'."],
    ['videobitratemode=none', null],
    ['videobitratemode=&bitratemode=cbr', null],
    ['audio=False&overlays=text', null],
    ['unknownkey=whatever&another=1', null],
    ['a=1&&b=2', 'Failed to parse stream profile parameters: Missing \u2018=\u2019 and parameter value'],
    ['&a=1', 'Failed to parse stream profile parameters: Missing \u2018=\u2019 and parameter value'],
    ['fps=30&', null],
    ['fps', 'Failed to parse stream profile parameters: Missing \u2018=\u2019 and parameter value'],
    ['fps=%3', 'Failed to parse stream profile parameters: Invalid %-encoding in URI'],
    ['fps=%zz', 'Failed to parse stream profile parameters: Invalid %-encoding in URI'],
    ['fps=%ff', 'Failed to parse stream profile parameters: Non-UTF-8 characters in URI'],
    ['fps=%00', 'Failed to parse stream profile parameters: Non-UTF-8 characters in URI'],
    ['overlays=caf%C3%A9', null],
    ['camera=2&camera=0', "Unsupported stream profile camera value '0'."],
    ['camera=0&camera=2', null],
    ['compression=x&camera=0', "Unsupported stream profile camera value '0'."],
    ['overlays=100%25', null],
    ['camera=%25s', "Unsupported stream profile camera value '%s'."],
    ['camera=a+b', "Unsupported stream profile camera value 'a b'."],
  ];
  for (const [text, expected] of cases) {
    test(`${JSON.stringify(text)} -> ${expected ?? 'accepted'}`, () => {
      assert.equal(params.check_profile_parameters(text).error, expected);
    });
  }

  test('what a text reads as', () => {
    const { config, notes } = params.check_profile_parameters(
      'VideoCodec=HEVC&resolution=1920x1080&fps=29.97&videokeyframeinterval=60&bitrate=2500000&videobitrate=3000&videomaxbitrate=unlimited&abr.target_bitrate=1500000&rc.mode=average&vendor=x',
    );
    assert.deepEqual(
      {
        codec: config.codec,
        width: config.width,
        height: config.height,
        fps: config.fps,
        keyframe_interval: config.keyframe_interval,
        bitrate: config.bitrate,
        max_bitrate: config.max_bitrate,
        abr_target: config.abr_target,
        rate_control: config.rate_control,
      },
      {
        codec: params.CODEC_H265,
        width: 1920,
        height: 1080,
        fps: 29.97,
        keyframe_interval: 60,
        bitrate: 3000000,
        max_bitrate: 0,
        abr_target: 1500000,
        rate_control: 3,
      },
    );
    assert.ok(notes.some((note) => note.startsWith('vendor ')), notes.join('\n'));
  });

  test('every bad value is listed, the first is what the stream reports', () => {
    const result = params.check_profile_parameters('fps=500&camera=0&compression=200');
    assert.deepEqual(
      result.problems.map((p) => p.key),
      ['camera', 'fps', 'compression'],
    );
    assert.equal(result.error, "Unsupported stream profile camera value '0'.");
  });

  test('a shadowed alias and a shortened text are noted', () => {
    const { notes } = params.check_profile_parameters(`videomaxbitrate=4000&maxbitrate=bad&h264profile=${'p'.repeat(40)}`);
    assert.ok(notes.some((n) => n.includes('maxbitrate is ignored because videomaxbitrate is set')), notes.join('\n'));
    assert.ok(notes.some((n) => n.includes('h264profile is shortened to its first 31 characters')), notes.join('\n'));
  });

  // [keyframe interval, fps, level or null]
  const keyframes = [
    [60, 30, 'ok'],
    [90, 30, 'notice'],
    [120, 30, 'notice'],
    [121, 30, 'warning'],
    [300, 25, 'warning'],
    [60, undefined, null],
    [0, 30, null],
  ];
  for (const [frames, fps, level] of keyframes) {
    test(`keyframes every ${frames} frames at ${fps} fps: ${level}`, () => {
      const advice = params.keyframe_advice({ keyframe_interval: frames, fps });
      assert.equal(advice?.level ?? null, level);
    });
  }
});

describe('destination', () => {
  const rules = [
    ['', 'Missing RTMP destination.'],
    ['rtmp:/', 'Destination must begin with rtmp://.'],
    ['rtmps://host/app/key', 'Destination must begin with rtmp://.'],
    ['RTMP://host/app/key', 'Destination must begin with rtmp://.'],
    [' rtmp://host/app/key', 'Destination must begin with rtmp://.'],
    ['rtmp://', null],
    ['rtmp://host/app/key', null],
    [`rtmp://h/${'k'.repeat(1014)}`, null],
    [`rtmp://h/${'k'.repeat(1015)}`, 'Destination is too long: at most 1023 bytes.'],
  ];
  for (const [destination, expected] of rules) {
    test(`rule: ${JSON.stringify(destination.slice(0, 40))}`, () => {
      assert.equal(format.destination_problem(destination), expected);
    });
  }

  // [destination, server, key]
  const splits = [
    ['rtmp://127.0.0.1:1935/live/abc', 'rtmp://127.0.0.1:1935/live', 'abc'],
    ['rtmp://host/key', 'rtmp://host', 'key'],
    ['rtmp://host', 'rtmp://host', ''],
    ['rtmp://host/app/', 'rtmp://host/app/', ''],
    ['http://host/app/key', 'http://host/app/key', ''],
  ];
  for (const [destination, server, key] of splits) {
    test(`split and join ${destination}`, () => {
      assert.deepEqual(format.split_destination(destination), { server, key });
      assert.equal(format.join_destination(server, key), destination);
    });
  }

  test('join trims and does not eat the scheme', () => {
    assert.equal(format.join_destination(' rtmp://host/live/ ', ' k '), 'rtmp://host/live/k');
    assert.equal(format.join_destination('rtmp://', 'k'), 'rtmp:///k');
  });

  const masks = [
    ['rtmp://host/live/secretkey', 'rtmp://host/live/********'],
    ['rtmp://user:pass@host/live/secretkey', 'rtmp://user:********@host/live/********'],
    ['rtmp://host', 'rtmp://host'],
    ['', ''],
  ];
  for (const [destination, masked] of masks) {
    test(`mask ${destination}`, () => assert.equal(format.mask_destination(destination), masked));
  }
});

describe('units', () => {
  const cases = [
    [format.format_bytes, 0, '0 B'],
    [format.format_bytes, 999, '999 B'],
    [format.format_bytes, 1000, '1.00 kB'],
    [format.format_bytes, 123456789, '123 MB'],
    [format.format_bytes, 4_500_000_000, '4.50 GB'],
    [format.format_bitrate, 2_500_000, '2.50 Mbit/s'],
    [format.format_bitrate, 800_000, '800 kbit/s'],
    [format.format_count, 1234567, '1\u2009234\u2009567'],
  ];
  for (const [fn, value, text] of cases) {
    test(`${fn.name}(${value})`, () => assert.equal(fn(value), text));
  }

  const states = [
    [{ running: true, framesSent: 0, lastError: '' }, 'starting'],
    [{ running: true, framesSent: 5, lastError: '' }, 'live'],
    [{ running: false, framesSent: 5, lastError: 'Stream stopped.' }, 'stopped'],
    [{ running: false, framesSent: 0, lastError: 'Unable to connect to RTMP destination: x' }, 'failed'],
    [{ running: false, framesSent: 0, lastError: '' }, 'idle'],
  ];
  for (const [status, key] of states) {
    test(`state ${key}`, () => assert.equal(format.stream_state(status).key, key));
  }
});

describe('profiles', () => {
  test('presets cover three codecs at three sizes and all read cleanly', () => {
    assert.equal(presets.PRESETS.length, 9);
    const seen = new Set();
    for (const preset of presets.PRESETS) {
      const { error, config } = params.check_profile_parameters(preset.parameters);
      assert.equal(error, null, preset.name);
      assert.equal(params.keyframe_advice(config).level, 'ok', preset.name);
      assert.ok(config.bitrate > 0, preset.name);
      seen.add(`${config.codec} ${config.width}x${config.height}`);
      assert.ok(Buffer.byteLength(preset.name) < 128);
    }
    assert.equal(seen.size, 9);
    assert.ok(presets.PRESETS.some((p) => p.name === presets.DEFAULT_PRESET));
  });

  test('a camera profile list keeps only usable entries', () => {
    const reply = {
      apiVersion: '1.0',
      method: 'list',
      data: {
        streamProfile: [
          { name: 'Studio', description: 'Main', parameters: 'videocodec=h265&resolution=1920x1080' },
          { name: 'Studio', description: 'duplicate', parameters: 'x=1' },
          { name: '', parameters: 'fps=30' },
          { name: 'NoParams' },
          { name: 'Plain', parameters: '' },
          null,
          { name: 7, parameters: 'fps=30' },
        ],
      },
    };
    assert.deepEqual(
      presets.camera_profiles_from_reply(reply).map((p) => [p.name, p.description, p.parameters]),
      [
        ['Studio', 'Main', 'videocodec=h265&resolution=1920x1080'],
        ['Plain', '', ''],
      ],
    );
    for (const bad of [null, {}, { data: {} }, { data: { streamProfile: 'x' } }, { error: { code: 1 } }]) {
      assert.deepEqual(presets.camera_profiles_from_reply(bad), []);
    }
  });
});

describe('diagnostics report', () => {
  const status = {
    running: false,
    framesSent: 900,
    bytesSent: 1234567,
    lastPacketBytes: 4321,
    currentBitrate: 0,
    profileName: '',
    savedProfileName: 'Studio',
    destination: 'rtmp://host/live/topsecret-key',
    silentAudio: true,
    streamDetails: 'Video: H.264 640x360 @ 30 fps\nProfile: Studio',
    profileDetails: 'Name: Studio',
    lastError: 'Unable to connect to RTMP destination rtmp://host/live/topsecret-key: refused',
    macAddress: '00:11:22:33:44:55',
    serialNumber: '001122334455',
    deviceModel: 'Model X',
    axisOsVersion: '12.0',
    chip: 'chipname',
    architecture: 'aarch64',
  };
  const form = { destination: 'rtmp://other/app/formkey', profileName: 'P', profileParameters: 'fps=30', silentAudio: false };
  const text = format.diagnostics_report({ status, form, now: new Date('2026-01-02T03:04:05Z'), page: 'http://cam/', agent: 'UA' });

  test('never contains a stream key', () => {
    assert.ok(!text.includes('topsecret-key'), text);
    assert.ok(!text.includes('formkey'), text);
    assert.ok(text.includes('Destination: rtmp://host/live/********'), text);
  });

  test('holds status, details, identity, last error and the browser time', () => {
    for (const part of [
      'Browser time: 2026-01-02T03:04:05.000Z',
      'Frames sent: 900',
      'Bytes sent: 1234567 (1.23 MB)',
      'Saved profile: Studio',
      '  Video: H.264 640x360 @ 30 fps\n  Profile: Studio',
      'Model: Model X',
      'Serial number: 001122334455',
      'MAC address: 00:11:22:33:44:55',
      'OS version: 12.0',
      'Chip: chipname',
      'Architecture: aarch64',
      'Last error: Unable to connect to RTMP destination rtmp://host/live/********: refused',
      'State: Ended with an error',
    ]) {
      assert.ok(text.includes(part), `missing ${JSON.stringify(part)} in\n${text}`);
    }
  });
});

describe('bitrate history', () => {
  test('keeps only the window and scales to a round ceiling', () => {
    const history = chart.create_history(60000);
    for (let t = 0; t <= 120000; t += 1000) chart.add_sample(history, t, t);
    assert.equal(history.samples[0].t, 60000);
    assert.equal(history.samples.length, 61);
    assert.deepEqual([0, 1, 7, 1500, 2_000_001, 4_999_999].map(chart.nice_ceiling), [1_000_000, 1, 10, 2000, 5_000_000, 5_000_000]);
  });
});
