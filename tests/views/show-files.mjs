// Show files for the DMX view: a rig of 2,000 fixtures packed universe by
// universe, with one pair that overlaps and one fixture that runs past
// channel 512, and small scenes and pattern files.

const kinds = [
  { type: 'Par', roles: ['Dimmer', 'Red', 'Green', 'Blue'] },
  { type: 'Moving Head', roles: ['Pan', 'Pan fine', 'Tilt', 'Tilt fine', 'Speed', 'Dimmer', 'Shutter', 'Color', 'Gobo', 'Gobo rotation', 'Prism', 'Focus', 'Zoom', 'Frost', 'Macro', 'Reset'] },
  { type: 'Strobe', roles: ['Dimmer', 'Rate'] },
  { type: 'LED Bar', roles: Array.from({ length: 24 }, (_, i) => ['Red', 'Green', 'Blue'][i % 3]) },
];

function fixture(number, kind, universe, startChannel) {
  return {
    id: `fixture-${number}`,
    name: `${kind.type} ${number}`,
    deviceType: kind.type,
    universe,
    startChannel,
    channelCount: kind.roles.length,
    channels: kind.roles.map((role, index) => ({ index, role, label: '', minValue: 0, maxValue: 255, stepSize: 1 })),
  };
}

// 1,998 fixtures packed without gaps, then the two that break the patch.
export function rigOf2000() {
  const fixtures = [];
  let universe = 1;
  let channel = 1;
  for (let number = 1; number <= 1998; number++) {
    const kind = kinds[number % kinds.length];
    if (channel + kind.roles.length - 1 > 512) {
      universe++;
      channel = 1;
    }
    fixtures.push(fixture(number, kind, universe, channel));
    channel += kind.roles.length;
  }
  // Patched over the first Par of universe 3: channels 1-4 are held twice.
  const covered = fixtures.find((entry) => entry.universe === 3 && entry.startChannel === 1);
  const overlapping = fixture(1999, kinds[0], 3, 1);
  overlapping.name = 'Par 1999 (spare)';
  // A moving head at 505 of a universe of its own needs 16 channels:
  // 505-520, eight past the end.
  const late = fixture(2000, kinds[1], universe + 1, 505);
  fixtures.push(overlapping, late);
  return {
    fixtures,
    universes: new Set(fixtures.map((entry) => entry.universe)).size,
    overlap: { universe: 3, first: 1, last: Math.min(covered.channelCount, overlapping.channelCount), names: [covered.name, overlapping.name] },
    late,
  };
}

export const scenes = {
  scenes: [
    { id: 'intro', name: 'Intro wash', steps: [{ fixtures: [] }, { fixtures: [] }] },
    { id: 'drop', name: 'Drop strobe', steps: [{ fixtures: [] }] },
  ],
};

export const movementPatterns = [{ id: 'circle', name: 'Slow circle', points: [[0, 0], [255, 255]] }];

export function showFiles(rig) {
  return {
    'dmx_fixtures/dmx_fixtures.json': rig.fixtures,
    'dmx_scenes/dmx_scenes.json': scenes,
    'dmx_movement_patterns/dmx_movement_patterns.json': movementPatterns,
  };
}
