// Reads a fixture list as a person reads a patch: which fixture holds each of
// the 512 channels of each universe, where fixtures overlap, and which
// fixtures reach past the universe's last channel.

export const channelsPerUniverse = 512;

function isObject(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

function text(value) {
  if (typeof value === 'string') return value;
  if (value === undefined || value === null) return '';
  return JSON.stringify(value);
}

// One fixture as the view shows it. Values are read as the fixture file
// holds them once normalised (start channel 1 and three channels when
// absent); a value of another type counts as absent.
export function fixtureRow(fixture, position) {
  const record = isObject(fixture) ? fixture : {};
  const channels = Array.isArray(record.channels) ? record.channels : [];
  const start = Number.isInteger(record.startChannel) ? record.startChannel : 1;
  const count = Number.isInteger(record.channelCount) && record.channelCount > 0 ? record.channelCount : channels.length || 3;
  const universe = Number.isInteger(record.universe) && record.universe >= 0 ? record.universe : 0;
  const roles = channels.map((channel) => text(isObject(channel) ? channel.role : channel) || 'Generic');
  return {
    position,
    name: text(record.name) || `Fixture ${position + 1}`,
    type: text(record.deviceType),
    universe,
    start,
    count,
    end: start + count - 1,
    roles,
    outOfRange: start < 1 || start + count - 1 > channelsPerUniverse,
    overlaps: false,
  };
}

// Roles in channel order as a person reads them: a list that repeats one
// group is written once with its count ("(Red, Green, Blue) ×8"), and a run
// of the same role once with its count ("Generic ×4").
export function roleSummary(roles) {
  for (let period = 2; period <= roles.length / 2; period++) {
    if (roles.length % period !== 0) continue;
    if (roles.every((role, index) => role === roles[index % period]))
      return `(${roles.slice(0, period).join(', ')}) ×${roles.length / period}`;
  }
  const parts = [];
  for (let i = 0; i < roles.length; ) {
    let j = i;
    while (j < roles.length && roles[j] === roles[i]) j++;
    parts.push(j - i > 1 ? `${roles[i]} ×${j - i}` : roles[i]);
    i = j;
  }
  return parts.join(', ');
}

// The patch of every universe the fixtures use: for each channel the rows
// that hold it, the runs of channels held by more than one fixture, and the
// fixtures that do not fit.
export function analysePatch(fixtures) {
  const rows = fixtures.map(fixtureRow);
  const universes = new Map();
  for (const row of rows) {
    let universe = universes.get(row.universe);
    if (!universe) {
      universe = { number: row.universe, rows: [], owners: Array.from({ length: channelsPerUniverse }, () => []), overlaps: [], outOfRange: [] };
      universes.set(row.universe, universe);
    }
    universe.rows.push(row);
    if (row.outOfRange) universe.outOfRange.push(row);
    const first = Math.max(1, row.start);
    const last = Math.min(channelsPerUniverse, row.end);
    for (let channel = first; channel <= last; channel++) universe.owners[channel - 1].push(row);
  }
  for (const universe of universes.values()) {
    let run = null;
    universe.owners.forEach((owners, index) => {
      const channel = index + 1;
      if (owners.length > 1) {
        for (const row of owners) row.overlaps = true;
        const key = owners.map((row) => row.position).join(',');
        if (run && run.key === key && run.last === channel - 1) {
          run.last = channel;
        } else {
          run = { key, first: channel, last: channel, rows: owners };
          universe.overlaps.push(run);
        }
      }
    });
    universe.held = universe.owners.filter((owners) => owners.length > 0).length;
  }
  const ordered = [...universes.values()].sort((a, b) => a.number - b.number);
  return { rows, universes: ordered };
}

// The universe to show first: the lowest one with a problem, so that an
// overlap or a fixture past the end is in sight at once; else the lowest.
export function firstUniverseToShow(patch) {
  const troubled = patch.universes.find((universe) => universe.overlaps.length || universe.outOfRange.length);
  return (troubled ?? patch.universes[0])?.number ?? null;
}

// Scenes and patterns files hold a list, or an object that holds one under
// `key`, or one object: the entries to list, each with a name and a few
// counts of what it holds.
export function listedEntries(value, key) {
  let entries = [];
  if (Array.isArray(value)) entries = value;
  else if (isObject(value) && Array.isArray(value[key])) entries = value[key];
  else if (isObject(value)) entries = [value];
  return entries.map((entry, index) => {
    const record = isObject(entry) ? entry : {};
    const name = ['name', 'label', 'title', 'id'].map((member) => record[member]).find((value) => typeof value === 'string' && value.trim());
    const counts = Object.entries(record)
      .filter(([, member]) => Array.isArray(member))
      .slice(0, 3)
      .map(([member, list]) => `${member}: ${list.length}`);
    return { name: name ?? (isObject(entry) ? `Entry ${index + 1}` : text(entry)), details: counts.join(', ') };
  });
}
