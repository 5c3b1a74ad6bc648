// Reading the configuration as the server's own tools read it, so that the
// view shows what the tools would answer.

export function isObject(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

export function isText(value) {
  return typeof value === 'string';
}

export function textOf(value) {
  if (typeof value === 'string') return value;
  if (value === undefined || value === null) return '';
  return JSON.stringify(value);
}

// The artists the picker offers: the list set_current_artist indexes.
export function artistList(config) {
  return Array.isArray(config.artist?.artists) ? config.artist.artists : [];
}

// The artist on stage as the server picks it: the one at
// currentArtistIndex, or the default artist when the index names none.
export function currentArtist(config) {
  const section = isObject(config.artist) ? config.artist : {};
  const index = Number.isInteger(section.currentArtistIndex) ? section.currentArtistIndex : 0;
  const artists = Array.isArray(section.artists) ? section.artists : [];
  if (index >= 0 && index < artists.length && isObject(artists[index])) return { artist: artists[index], index };
  return { artist: isObject(section.defaultArtist) ? section.defaultArtist : null, index: -1 };
}

export function layerVisible(config, id) {
  let value = config.elements;
  for (const part of id.split('.')) value = isObject(value) ? value[part] : undefined;
  return isObject(value) && value.visible === true;
}
