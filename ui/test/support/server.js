// A static server for the built pages on 127.0.0.1, answering like the shell does: exact
// path, then path + ".html", path + "/index.html", then index.html; HTML pages carry the
// same Content-Security-Policy as the native side.
import { createServer } from 'node:http';
import { readFileSync } from 'node:fs';
import { readFile } from 'node:fs/promises';
import { join, normalize, extname } from 'node:path';
import { pageSettings } from '../../page-settings.js';

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.png': 'image/png',
};

// The policy the shell sends, from the one file both read ({api_origin}: the API's origin).
const POLICY = readFileSync(new URL('../../src/common/security-policy.txt', import.meta.url), 'utf8').trim();

// env: the settings the pages were built with (see page-settings.js).
export function contentSecurityPolicy(env = process.env) {
  return POLICY.replace('{api_origin}', new URL(pageSettings(env).api_base_url).origin);
}

async function lookup(root, path) {
  const rel = normalize(decodeURIComponent(path)).replace(/^\/+/, '');
  for (const candidate of [rel, `${rel}.html`, join(rel, 'index.html'), 'index.html']) {
    if (candidate === '' || candidate.startsWith('..')) continue;
    try {
      return { file: candidate, body: await readFile(join(root, candidate)) };
    } catch {
      // try the next form
    }
  }
  return null;
}

export async function startServer(root, env = process.env) {
  const csp = contentSecurityPolicy(env);
  const server = createServer(async (req, res) => {
    const found = await lookup(root, new URL(req.url, 'http://x').pathname);
    if (!found) {
      res.writeHead(404).end();
      return;
    }
    const type = TYPES[extname(found.file)] ?? 'application/octet-stream';
    const headers = { 'Content-Type': type, 'Cache-Control': 'no-store' };
    if (type.startsWith('text/html')) headers['Content-Security-Policy'] = csp;
    res.writeHead(200, headers).end(found.body);
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    close: () => new Promise((ok) => server.close(ok)),
  };
}
