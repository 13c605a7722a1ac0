// The launch-options dialog: heap choices, loading, saving and closing.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { pageSuite } from './support/harness.js';

const open = pageSuite();
const T0 = new Date('2025-03-01T12:00:00Z');
const options = (o) => ({ get_launch_options: { ok: { totalRamMb: 16384, autoHeapMb: 4096, maxHeapMb: null, extraJvmArgs: '', wrapperCommand: '', ...o } } });

const heapChoices = (p) =>
  p.page.evaluate(() => {
    const s = document.getElementById('lo-heap');
    return { options: [...s.options].map((o) => [o.value, o.textContent]), selected: s.value };
  });
const gb = (...sizes) => sizes.map((g) => [String(g * 1024), `${g} ГБ`]);

test('heap choices', async (t) => {
  const cases = [
    ['4096 MiB offers Авто and 2 ГБ only', { totalRamMb: 4096, autoHeapMb: 2048 }, [['', 'Авто — 2 ГБ (рекомендуется)'], ...gb(2)], ''],
    ['8192 MiB', { totalRamMb: 8192, autoHeapMb: 4096 }, [['', 'Авто — 4 ГБ (рекомендуется)'], ...gb(2, 3, 4, 5, 6)], ''],
    ['16384 MiB ends with 14', { totalRamMb: 16384, autoHeapMb: 5000 }, [['', 'Авто — 4.9 ГБ (рекомендуется)'], ...gb(2, 3, 4, 5, 6, 8, 10, 12, 14)], ''],
    ['65536 MiB offers the whole list and 62', { totalRamMb: 65536, autoHeapMb: 8192 },
      [['', 'Авто — 8 ГБ (рекомендуется)'], ...gb(2, 3, 4, 5, 6, 8, 10, 12, 16, 20, 24, 32, 62)], ''],
    ['a saved heap outside the choices is added last and selected', { totalRamMb: 8192, autoHeapMb: 4096, maxHeapMb: 7000 },
      [['', 'Авто — 4 ГБ (рекомендуется)'], ...gb(2, 3, 4, 5, 6), ['7000', '6.8 ГБ']], '7000'],
    ['a saved heap among the choices is selected', { totalRamMb: 8192, autoHeapMb: 4096, maxHeapMb: 3072 },
      [['', 'Авто — 4 ГБ (рекомендуется)'], ...gb(2, 3, 4, 5, 6)], '3072'],
    ['a saved heap below 1024 selects Авто', { totalRamMb: 8192, autoHeapMb: 4096, maxHeapMb: 512 },
      [['', 'Авто — 4 ГБ (рекомендуется)'], ...gb(2, 3, 4, 5, 6)], ''],
  ];
  for (const [name, o, expected, selected] of cases) {
    await t.test(name, async () => {
      const p = await open({ answers: options(o) });
      await p.click('launch-opts-toggle');
      await p.until(() => !document.getElementById('launch-opts-modal').hidden);
      assert.deepEqual(await heapChoices(p), { options: expected, selected });
      await p.close();
    });
  }
});

test('opening reads the settings each time; a failed read still opens with 8192/4096 choices', async () => {
  const p = await open({
    answers: options({ totalRamMb: 16384, autoHeapMb: 5000, extraJvmArgs: '-XX:+UseZGC', wrapperCommand: 'gamemoderun' }),
  });
  await p.click('launch-opts-toggle');
  await p.until(() => !document.getElementById('launch-opts-modal').hidden);
  assert.equal(await p.text('lo-heap-sys'), 'У вас 16 ГБ ОЗУ; лаунчер подобрал 4.9 ГБ.');
  assert.equal(await p.page.inputValue('#lo-jvm'), '-XX:+UseZGC');
  assert.equal(await p.page.inputValue('#lo-wrapper'), 'gamemoderun');
  await p.click('lo-cancel');
  assert.equal(await p.hidden('launch-opts-modal'), true);

  await p.setAnswer('get_launch_options', { err: 'io: denied' });
  await p.click('launch-opts-toggle');
  await p.until(() => !document.getElementById('launch-opts-modal').hidden);
  assert.deepEqual(await heapChoices(p), { options: [['', 'Авто — 4 ГБ (рекомендуется)'], ...gb(2, 3, 4, 5, 6)], selected: '' });
  assert.equal(await p.text('lo-heap-sys'), 'У вас 16 ГБ ОЗУ; лаунчер подобрал 4.9 ГБ.');
  assert.equal(await p.page.inputValue('#lo-jvm'), '-XX:+UseZGC');
  assert.equal((await p.calls('get_launch_options')).length, 2);
  await p.close();
});

test('saving sends the heap and the untrimmed texts, confirms and closes 600 ms later', async (t) => {
  const cases = [
    ['Авто sends null', '', null],
    ['8 ГБ sends 8192', '8192', 8192],
  ];
  for (const [name, value, heap] of cases) {
    await t.test(name, async () => {
      const p = await open({ clock: T0, answers: { ...options({ maxHeapMb: 4096 }), set_launch_options: { ok: null } } });
      await p.click('launch-opts-toggle');
      await p.until(() => !document.getElementById('launch-opts-modal').hidden);
      await p.page.selectOption('#lo-heap', value);
      await p.page.fill('#lo-jvm', '  -Xss2m ');
      await p.page.fill('#lo-wrapper', ' prime-run');
      await p.click('lo-save');
      await p.untilText('lo-status', 'Сохранено ✓');
      assert.deepEqual(await p.calls('set_launch_options'), [{ maxHeapMb: heap, extraJvmArgs: '  -Xss2m ', wrapperCommand: ' prime-run' }]);
      assert.equal(await p.disabled('lo-save'), false);
      await p.page.clock.runFor(599);
      assert.equal(await p.hidden('launch-opts-modal'), false);
      await p.page.clock.runFor(1);
      assert.equal(await p.hidden('launch-opts-modal'), true);
      await p.close();
    });
  }
  await t.test('a failure keeps the dialog open', async () => {
    const p = await open({ answers: { ...options({}), set_launch_options: { err: 'io: disk full' } } });
    await p.click('launch-opts-toggle');
    await p.until(() => !document.getElementById('launch-opts-modal').hidden);
    await p.click('lo-save');
    await p.untilText('lo-status', 'Ошибка: io: disk full');
    assert.equal(await p.hidden('launch-opts-modal'), false);
    assert.equal(await p.disabled('lo-save'), false);
    await p.close();
  });
});

test('a click on the overlay outside the card closes the dialog, one inside does not', async () => {
  const p = await open({ answers: options({}) });
  await p.click('launch-opts-toggle');
  await p.until(() => !document.getElementById('launch-opts-modal').hidden);
  await p.page.click('.lo-card .lo-desc');
  assert.equal(await p.hidden('launch-opts-modal'), false);
  await p.page.mouse.click(5, 5);
  assert.equal(await p.hidden('launch-opts-modal'), true);
  assert.deepEqual(await p.calls('set_launch_options'), []);
  await p.close();
});

// Whether an element of the dialog is wholly in the window and what a click at its centre
// reaches.
const inView = (p, id) =>
  p.page.evaluate((i) => {
    const e = document.getElementById(i);
    const r = e.getBoundingClientRect();
    const card = e.closest('.lo-card').getBoundingClientRect();
    const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    return r.top >= card.top && r.bottom <= Math.min(card.bottom, innerHeight) && r.top >= 0 && e.contains(hit);
  }, id);

test('the dialog opens at its top with its buttons in view', async (t) => {
  for (const viewport of [{ width: 960, height: 600 }, { width: 720, height: 480 }]) {
    await t.test(`${viewport.width}x${viewport.height}`, async () => {
      const p = await open({ viewport, answers: { ...options({ extraJvmArgs: '-XX:+UseZGC' }), set_launch_options: { ok: null } } });
      const openDialog = async () => {
        await p.click('launch-opts-toggle');
        await p.until(() => !document.getElementById('launch-opts-modal').hidden);
      };
      const scrollTop = () => p.eval(() => document.querySelector('.lo-card').scrollTop);
      await openDialog();
      assert.equal(await scrollTop(), 0);
      for (const id of ['lo-heap', 'lo-save', 'lo-cancel']) assert.ok(await inView(p, id), `${id} in view`);
      // The player scrolls down to the last field, closes, and opens it again.
      await p.eval(() => {
        const card = document.querySelector('.lo-card');
        card.scrollTop = card.scrollHeight;
      });
      assert.ok((await scrollTop()) > 0, 'the card scrolls at this size');
      for (const id of ['lo-jvm', 'lo-save', 'lo-cancel']) assert.ok(await inView(p, id), `${id} in view`);
      await p.click('lo-cancel');
      await openDialog();
      assert.equal(await scrollTop(), 0);
      for (const id of ['lo-heap', 'lo-save', 'lo-cancel']) assert.ok(await inView(p, id), `${id} in view`);
      // The buttons act where they are.
      await p.click('lo-save');
      await p.untilText('lo-status', 'Сохранено ✓');
      await p.close();
    });
  }
});
