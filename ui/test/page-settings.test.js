// The pages built alone (a plain `npm run build`, no settings in the environment) carry the
// native build's defaults, and both windows read them the same way.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { pageSuite } from './support/harness.js';
import { chatPageSuite } from './chat/harness.js';
import { pageSettings } from '../page-settings.js';

const DEFAULTS = pageSettings({});
const openMain = pageSuite({ settings: {} });
const openChat = chatPageSuite({ settings: {} });

test('a plain build gives both pages the default API host', async (t) => {
  assert.equal(DEFAULTS.api_base_url, 'https://api.zorvanel.invalid');
  await t.test('main page: the server in the footer and the map link', async () => {
    const p = await openMain();
    assert.equal(await p.text('server-info'), DEFAULTS.api_host);
    const map = await p.page.evaluate(() => [...document.querySelectorAll('#channel-alert a')].at(-1).href);
    assert.equal(map, `${DEFAULTS.api_base_url}/map/`);
    await p.close();
  });
  await t.test('chat page: the players\' pictures', async () => {
    const p = await openChat();
    await p.record({ type: 'chat', name: 'Alex', message: 'hi' });
    await p.until(() => !document.querySelector('#chat-log .face img'));
    assert.deepEqual(p.avatars, [`${DEFAULTS.api_base_url}/api/skins/by-username/Alex.png`]);
    await p.close();
  });
});
