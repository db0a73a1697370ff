// Drives a built varnel-mcp with the official MCP client over stdio, plus raw lines for what a
// well-behaved client never sends. Usage: node client_test.mjs <path of varnel-mcp>
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, writeFileSync, readFileSync, readdirSync, existsSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { McpError } from '@modelcontextprotocol/sdk/types.js';

const server = resolve(process.argv[2] ?? '');
const sourceRoot = resolve(process.argv[3] ?? '.');
assert.ok(existsSync(server), `no server at ${server}`);
const work = mkdtempSync(join(tmpdir(), 'varnel-mcp-client-'));
process.on('exit', () => rmSync(work, { recursive: true, force: true }));

// The extraction is not linked into varnel-mcp yet; these cases run once it is.
const EXTRACTION_PENDING = 'document extraction is not wired into varnel-mcp yet';

async function connect() {
  const transport = new StdioClientTransport({ command: server, args: [], stderr: 'pipe' });
  const client = new Client({ name: 'varnel-test-client', version: '1.0.0' });
  await client.connect(transport);  // initialize, then the "initialized" notification
  return { client, transport };
}

function textOf(result) {
  assert.equal(result.content.length, 1);
  assert.equal(result.content[0].type, 'text');
  return result.content[0].text;
}

// Runs the server with raw input; resolves with its output lines and exit code once it ends.
function runRaw(input, { closeInput = true } = {}) {
  return new Promise((resolvePromise, reject) => {
    const child = spawn(server, [], { stdio: ['pipe', 'pipe', 'pipe'] });
    let output = '';
    child.stdout.on('data', (chunk) => { output += chunk; });
    child.on('error', reject);
    let timer;
    child.on('exit', (code) => {
      clearTimeout(timer);
      resolvePromise({ lines: output.split('\n').filter((line) => line !== ''), code });
    });
    child.stdin.write(input);
    if (closeInput) child.stdin.end();
    else timer = setTimeout(() => { child.kill(); reject(new Error('server did not end by itself')); }, 5000);
  });
}

test('initialize, tools/list and ping through the SDK client', async () => {
  const { client } = await connect();
  try {
    assert.deepEqual(client.getServerVersion(), { name: 'corvalent-varnel', version: '0.1.0' });
    assert.deepEqual(client.getServerCapabilities(), { tools: { listChanged: false } });
    assert.match(client.getInstructions(), /^Corvalent Varnel reads bank statements/);
    const { tools } = await client.listTools();
    assert.equal(tools.length, 1);
    assert.equal(tools[0].name, 'extract_statement');
    assert.deepEqual(tools[0].inputSchema.required, ['path']);
    assert.deepEqual(tools[0].inputSchema.properties.format.enum, ['csv', 'xlsx', 'ofx', 'qbo']);
    assert.deepEqual(await client.ping(), {});
    assert.deepEqual(await client.listPrompts(), { prompts: [] });
    assert.deepEqual(await client.listResources(), { resources: [] });
  } finally {
    await client.close();
  }
});

test('tool errors come back as results, unknown tools as protocol errors', async () => {
  const { client } = await connect();
  const folder = join(work, 'a folder.pdf');
  mkdirSync(folder, { recursive: true });
  const document = join(work, 'statement.pdf');
  writeFileSync(document, '%PDF-1.4\n');
  try {
    const cases = [
      [{}, 'missing required argument: path'],
      [{ path: 12 }, 'missing required argument: path'],
      [{ path: folder }, `file not found: ${folder}`],
      [{ path: join(work, 'missing.pdf') }, `file not found: ${join(work, 'missing.pdf')}`],
      [{ path: document, format: 'CSV' }, 'unknown format: CSV (use csv, xlsx, ofx, or qbo)'],
    ];
    for (const [args, want] of cases) {
      const result = await client.callTool({ name: 'extract_statement', arguments: args });
      assert.equal(result.isError, true, JSON.stringify(args));
      assert.equal(textOf(result), want);
    }
    await assert.rejects(
      client.callTool({ name: 'extract_statements', arguments: { path: document } }),
      (error) => error instanceof McpError && error.code === -32602 &&
                 /unknown tool: extract_statements/.test(error.message));
    // Still serving after all of that.
    assert.deepEqual(await client.ping(), {});
  } finally {
    await client.close();
  }
  // Failed calls write nothing.
  assert.deepEqual(readdirSync(work).sort(), ['a folder.pdf', 'statement.pdf']);
});

test('raw lines: parse errors, notifications, batches and blank lines', async () => {
  const input = [
    '{"jsonrpc":"2.0","id":1,"method":"ping"}',
    '{"jsonrpc":"2.0","method":"ping"}',              // notification: no reply
    '{"jsonrpc":"2.0","method":"notifications/initialized"}',
    '[{"jsonrpc":"2.0","id":9,"method":"ping"}]',     // batch: no reply
    '',
    ' \t ',
    '{"a":1} {"b":2}',
    '{"id":2,"method":',
    '\u00a0{"id":3,"method":"ping"}',
    '{"id":"x","method":"nope"}',
    '{"id":4,"method":"ping"}\r',
  ].join('\n');
  const { lines, code } = await runRaw(input);  // last line without a line feed
  assert.equal(code, 0);
  assert.deepEqual(lines, [
    '{"id":1,"jsonrpc":"2.0","result":{}}',
    '{"error":{"code":-32700,"message":"parse error: trailing characters at line 1 column 9"},"id":null,"jsonrpc":"2.0"}',
    '{"error":{"code":-32700,"message":"parse error: EOF while parsing a value at line 1 column 17"},"id":null,"jsonrpc":"2.0"}',
    '{"error":{"code":-32700,"message":"parse error: expected value at line 1 column 1"},"id":null,"jsonrpc":"2.0"}',
    '{"error":{"code":-32601,"message":"method not found: nope"},"id":"x","jsonrpc":"2.0"}',
    '{"id":4,"jsonrpc":"2.0","result":{}}',
  ]);
});

test('a line that is not UTF-8 ends the server with code 0', async () => {
  const input = Buffer.concat([
    Buffer.from('{"id":1,"method":"ping"}\n'),
    Buffer.from([0x7b, 0x22, 0xff, 0x22, 0x7d, 0x0a]),  // {"\xFF"}
    Buffer.from('{"id":2,"method":"ping"}\n'),
  ]);
  const { lines, code } = await runRaw(input, { closeInput: false });
  assert.equal(code, 0);
  assert.deepEqual(lines, ['{"id":1,"jsonrpc":"2.0","result":{}}']);
});

const sample = join(sourceRoot, 'resources/sample-statement.pdf');

for (const format of ['csv', 'xlsx', 'ofx', 'qbo']) {
  test(`sample statement to ${format}`, { skip: EXTRACTION_PENDING }, async () => {
    const { client } = await connect();
    try {
      const output = join(work, `sample.${format}`);
      const result = await client.callTool({
        name: 'extract_statement', arguments: { path: sample, format, output_path: output } });
      assert.equal(result.isError, false, textOf(result));
      assert.match(textOf(result), /^Read 1 account from .* \(text\)\.\n\nAccount/);
      assert.ok(existsSync(output));
      if (format === 'csv') assert.match(readFileSync(output, 'utf8'), /^Date,Description,Amount/);
    } finally {
      await client.close();
    }
  });
}

test('a scan without the model is a tool error MODEL_REQUIRED', { skip: EXTRACTION_PENDING },
     async () => {
  const { client } = await connect();
  try {
    const image = join(sourceRoot, 'tests/ppocr/images/rgb.png');
    const result = await client.callTool({ name: 'extract_statement', arguments: { path: image } });
    assert.equal(result.isError, true);
    assert.equal(textOf(result), 'MODEL_REQUIRED');
  } finally {
    await client.close();
  }
});
