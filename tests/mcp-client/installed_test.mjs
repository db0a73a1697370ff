// The MCP server of the Debian package, unpacked (not installed) into a scratch root and started
// with the checkout and the build folder out of its reach (packaging/out_of_reach.sh): the
// official MCP client reads the package's own sample statement through it. Everything it uses
// it finds beside itself, and it writes nothing there.
// Usage: node installed_test.mjs <package.deb> <out_of_reach.sh> <folder to hide>...
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { lstatSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const [deb, outOfReach, ...hidden] = process.argv.slice(2);
assert.ok(deb && outOfReach && hidden.length > 0,
  'usage: node installed_test.mjs <package.deb> <out_of_reach.sh> <folder to hide>...');
const work = mkdtempSync(join(tmpdir(), 'varnel-installed-mcp-'));
process.on('exit', () => rmSync(work, { recursive: true, force: true }));
const root = join(work, 'root');
execFileSync('dpkg-deb', ['--extract', deb, root]);
const program = join(root, 'usr/lib/corvalent-varnel');

// Every entry below `folder` with its kind, size, mode and time of change: a write shows.
function listing(folder) {
  const lines = [];
  const walk = (path) => {
    for (const name of readdirSync(path).sort()) {
      const entry = join(path, name);
      const stat = lstatSync(entry);
      lines.push(`${entry} ${stat.mode.toString(8)} ${stat.size} ${stat.mtimeMs} ${stat.ctimeMs}`);
      if (stat.isDirectory()) walk(entry);
    }
  };
  walk(folder);
  return lines;
}

// Without the right to make mount namespaces (some containers), the programs run with the
// folders in reach; the package's contents test still finds no path of them in any file.
const namespaces = spawnSync('unshare', ['--mount', 'true']).status === 0;

test('the checkout and the build folder are out of reach of the programs under test',
     { skip: namespaces ? false : 'mount namespaces are not allowed here' }, () => {
  // Each folder is gone or empty (a folder inside another one is gone with it).
  const script = 'for folder; do [ ! -e "$folder" ] || [ -z "$(ls -A "$folder")" ] || echo "$folder"; done';
  const visible = execFileSync(outOfReach, [...hidden, '--', 'sh', '-c', script, 'sh', ...hidden],
    { encoding: 'utf8' });
  assert.equal(visible, '', 'still visible');
});

test('the unpacked varnel-mcp reads the sample statement it ships', async () => {
  const home = join(work, 'home');
  const env = {
    PATH: process.env.PATH,
    HOME: home,
    XDG_CONFIG_HOME: join(home, 'config'),
    XDG_DATA_HOME: join(home, 'data'),
    XDG_CACHE_HOME: join(home, 'cache'),
  };
  mkdirSync(join(work, 'out'));
  const before = listing(root);
  // The command a user's MCP client is given: the package's link in /usr/bin.
  const transport = new StdioClientTransport({
    command: outOfReach, args: [...hidden, '--', join(root, 'usr/bin/varnel-mcp')], env, stderr: 'pipe',
  });
  let stderr = '';
  transport.stderr.on('data', (chunk) => { stderr += chunk; });
  const client = new Client({ name: 'varnel-package-test', version: '1.0.0' });
  await client.connect(transport);
  const output = join(work, 'out/sample.csv');
  let result;
  try {
    result = await client.callTool({
      name: 'extract_statement',
      arguments: { path: join(program, 'resources/sample-statement.pdf'), output_path: output },
    });
  } finally {
    await client.close();
  }
  const text = result.content.map((item) => item.text).join('\n');
  assert.equal(result.isError, false, `${text}\n${stderr}`);
  const count = Number(/^Account[^\n]*: (\d+) transactions, written to (.*)$/m.exec(text)?.[1]);
  assert.ok(count > 20, text);
  const csv = readFileSync(output, 'utf8').split('\n');
  assert.equal(csv[0], 'Date,Description,Amount,Balance');
  assert.equal(csv.filter((line) => line !== '').length, count + 1);
  // The first call's line names the engine folder beside the program and a model in the user's
  // models folder, where the desktop program downloads it.
  assert.equal(stderr, `[varnel-mcp] engine ${program}/resources/engine model ` +
    `${home}/data/com.corvalent.varnel/models/PaddleOCR-VL-1.6-GGUF.gguf\n`);
  assert.deepEqual(listing(root), before, 'the program wrote beside itself');
});
