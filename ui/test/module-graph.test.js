// The pages' modules import one another without a cycle: the bundler's own cycle check,
// run over both pages' module graph.
import assert from 'node:assert/strict';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, relative } from 'node:path';
import { test } from 'node:test';
import { uiDir } from './support/build.js';

// The import cycles a build of `root` meets, each as its modules relative to `root`.
async function importCycles(root, config = {}) {
  const { build } = await import('vite');
  const cycles = [];
  await build({
    root,
    logLevel: 'silent',
    ...config,
    build: {
      write: false,
      outDir: join(mkdtempSync(join(tmpdir(), 'zv-graph-')), 'dist'),
      rollupOptions: {
        checks: { circularDependency: true },
        onLog(level, log, handler) {
          if (log.code === 'CIRCULAR_DEPENDENCY') cycles.push(log.ids.map((id) => relative(root, id)));
          else handler(level, log);
        },
      },
    },
  });
  return cycles;
}

test('no module of the pages is part of an import cycle', async () => {
  assert.deepEqual(await importCycles(uiDir), []);
});

test('the check sees a cycle', async () => {
  const root = mkdtempSync(join(tmpdir(), 'zv-cycle-'));
  writeFileSync(join(root, 'index.html'), '<!doctype html><script type="module" src="/a.js"></script>\n');
  writeFileSync(join(root, 'a.js'), "import { b } from './b.js';\nexport const a = () => b();\n");
  writeFileSync(join(root, 'b.js'), "import { a } from './a.js';\nexport const b = () => 1;\nexport const c = () => a();\n");
  assert.deepEqual(await importCycles(root, { configFile: false }), [['a.js', 'b.js', 'a.js']]);
});
