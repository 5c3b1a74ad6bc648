// The view documents the server ships (views/dist) must be what their source
// builds to: rebuilt from views/src into a folder of their own and compared
// byte for byte, so that a change of source without a rebuild fails here.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { repoRoot } from './support.mjs';

test('the shipped view documents are built from the current source', () => {
  const shipped = path.join(repoRoot, 'views', 'dist');
  const rebuilt = fs.mkdtempSync(path.join(os.tmpdir(), 'qv-views-rebuilt-'));
  try {
    const build = spawnSync(path.join(repoRoot, 'scripts', 'build-views'), [rebuilt], { encoding: 'utf8' });
    assert.equal(build.status, 0, `scripts/build-views failed:\n${build.stderr}`);
    const names = fs.readdirSync(rebuilt).sort();
    assert.deepEqual(fs.readdirSync(shipped).sort(), names, 'the same documents');
    assert.ok(names.length > 0);
    for (const name of names) {
      const same = fs.readFileSync(path.join(shipped, name)).equals(fs.readFileSync(path.join(rebuilt, name)));
      assert.ok(same, `views/dist/${name} is stale: run scripts/build-views`);
    }
  } finally {
    fs.rmSync(rebuilt, { recursive: true, force: true });
  }
});
