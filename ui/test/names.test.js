// The pages name the native side's commands and events only through src/common/names.js:
// each name they use is in its list, each name of the list is used, and no command or
// event is written out in a call. The native tests check the list against the launcher's
// own (tests/app/dispatch_test.cpp, tests/core/events_test.cpp).
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { join, relative } from 'node:path';
import { test } from 'node:test';
import { uiDir } from './support/build.js';

const names = JSON.parse(readFileSync(join(uiDir, 'src/common/names.json'), 'utf8'));
const srcDir = join(uiDir, 'src');
const sources = readdirSync(srcDir, { recursive: true })
  .filter((file) => file.endsWith('.js'))
  .map((file) => ({ file, text: readFileSync(join(srcDir, file), 'utf8') }));

function uses(list) {
  const used = new Map();
  for (const { file, text } of sources) {
    for (const [, key] of text.matchAll(new RegExp(`\\b${list}\\.(\\w+)`, 'g'))) {
      if (!used.has(key)) used.set(key, file);
    }
  }
  return used;
}

test('the pages use exactly the names of the list', () => {
  for (const [list, known] of [
    ['COMMAND', names.commands],
    ['EVENT', names.events],
  ]) {
    const used = uses(list);
    const unknown = [...used].filter(([key]) => !Object.hasOwn(known, key)).map(([key, file]) => `${file}: ${key}`);
    assert.deepEqual(unknown, [], `${list} names the list does not have`);
    assert.deepEqual(Object.keys(known).filter((key) => !used.has(key)), [], `${list} names no page uses`);
  }
});

test('no command or event is written out where it is called', () => {
  const written = [];
  for (const { file, text } of sources) {
    for (const m of text.matchAll(/\b(invoke|listen|follow)\(\s*['"`]([^'"`]*)/g)) {
      // The bridge's own operations ("shell:...") belong to event.js.
      if (!(file === 'event.js' && m[2].startsWith('shell:'))) written.push(`${relative(uiDir, join(srcDir, file))}: ${m[0]}`);
    }
  }
  assert.deepEqual(written, []);
});
