// Drives a built varnel-mcp with the official MCP client over stdio, plus raw lines for what a
// well-behaved client never sends. Usage: node client_test.mjs <path of varnel-mcp>
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { chmodSync, copyFileSync, mkdtempSync, mkdirSync, writeFileSync, readFileSync, readdirSync, existsSync,
         rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { connect as netConnect } from 'node:net';
import { basename, dirname, join, resolve } from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { McpError } from '@modelcontextprotocol/sdk/types.js';

const server = resolve(process.argv[2] ?? '');
const sourceRoot = resolve(process.argv[3] ?? '.');
const standIn = process.argv[4] ? resolve(process.argv[4]) : null;  // a stand-in llama-server
assert.ok(existsSync(server), `no server at ${server}`);
const work = mkdtempSync(join(tmpdir(), 'varnel-mcp-client-'));
process.on('exit', () => rmSync(work, { recursive: true, force: true }));

// Reading a document can take minutes on a loaded machine (a scanned page goes through PP-OCR
// and the engine), while the SDK gives a request 60 s unless told otherwise; CTest's limit on
// the whole test still catches a server that hangs.
const readingTime = { timeout: 600000 };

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
    // Generous for a loaded machine: it bounds only a server that never ends.
    else timer = setTimeout(() => { child.kill(); reject(new Error('server did not end by itself')); }, 60000);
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

test('a client asking for a protocol version the server does not know still connects', async () => {
  // A newer client: the SDK's own request, with a revision from the future in it.
  const transport = new StdioClientTransport({ command: server, args: [], stderr: 'pipe' });
  const send = transport.send.bind(transport);
  transport.send = (message, options) => send(message.method === 'initialize'
    ? { ...message, params: { ...message.params, protocolVersion: '2099-01-01' } }
    : message, options);
  const client = new Client({ name: 'varnel-test-client', version: '1.0.0' });
  try {
    await client.connect(transport);  // refuses an answer outside the SDK's own versions
    assert.deepEqual(await client.ping(), {});
  } finally {
    await client.close();
  }
  // Raw lines: a version the server knows is echoed, any other text gets its newest.
  const asked = ['2024-11-05', '2025-03-26', '2025-06-18', '2025-11-25', '2099-01-01', '1.0'];
  const { lines } = await runRaw(asked.map((version, id) =>
    JSON.stringify({ jsonrpc: '2.0', id, method: 'initialize', params: { protocolVersion: version } }))
    .join('\n') + '\n');
  assert.deepEqual(lines.map((line) => JSON.parse(line).result.protocolVersion),
                   ['2024-11-05', '2025-03-26', '2025-06-18', '2025-11-25', '2025-11-25', '2025-11-25']);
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
      [{ path: folder }, `not a file: ${folder}`],
      [{ path: join(work, 'missing.pdf') }, `file not found: ${join(work, 'missing.pdf')}`],
      [{ path: document, format: 'CSV' }, 'unknown format: CSV (use csv, xlsx, ofx, or qbo)'],
    ];
    for (const [args, want] of cases) {
      const result = await client.callTool({ name: 'extract_statement', arguments: args }, undefined, readingTime);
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

test('a client that stops reading does not kill the server', async () => {
  const child = spawn(server, [], { stdio: ['pipe', 'pipe', 'pipe'] });
  child.stdout.destroy();  // nobody reads the replies any more
  const ended = new Promise((done) => child.on('exit', (code, signal) => done({ code, signal })));
  for (let i = 0; i < 200; i++) child.stdin.write(`{"id":${i},"method":"tools/list"}\n`);
  child.stdin.end();
  assert.deepEqual(await ended, { code: 0, signal: null });
});

// --- Documents: the real extraction, files read back with real readers. ---

const documents = join(sourceRoot, 'tests/documents');
const sample = join(sourceRoot, 'resources/sample-statement.pdf');
// Nothing from the user's own data folders: no desktop models, no settings.
const isolated = {
  ...process.env,
  XDG_DATA_HOME: join(work, 'data'),
  XDG_CONFIG_HOME: join(work, 'config'),
  VARNEL_MODEL: join(work, 'no such model.gguf'),
};

async function connectIsolated() {
  const transport = new StdioClientTransport(
    { command: server, args: [], env: isolated, stderr: 'pipe' });
  let stderr = '';
  transport.stderr.on('data', (chunk) => { stderr += chunk; });
  const client = new Client({ name: 'varnel-test-client', version: '1.0.0' });
  await client.connect(transport);
  return { client, stderrText: () => stderr };
}

// "Account ...: N transactions, written to PATH" and the CSV text after it, per account.
function accountsOf(text) {
  const blocks = text.split('\n\nAccount').slice(1);
  return blocks.map((block) => {
    const newline = block.indexOf('\n');
    const match = /^( [^:]*)?: (\d+) transactions?, written to (.*)$/.exec(block.slice(0, newline));
    assert.ok(match, block.slice(0, newline));
    return { label: (match[1] ?? '').trim(), count: Number(match[2]), file: match[3],
             csv: block.slice(newline + 1) };
  });
}

function run(command, args) {
  const result = spawnSync(command, args, { encoding: 'utf8', maxBuffer: 256 << 20 });
  return { code: result.status, output: (result.stdout ?? '') + (result.stderr ?? '') };
}

function ofxDtdFolder() {
  for (const folder of ['/usr/share/libofx7/libofx/dtd', '/usr/share/libofx/libofx/dtd',
                        '/usr/share/libofx/dtd']) {
    if (existsSync(join(folder, 'ofx201.dtd'))) return folder;
  }
  assert.fail('libofx grammars not found: install libofx-dev');
}

const TRUNCATION_NOTE = '\n\u2026 (truncated; the full table is in the written file)';

// Checks one written file with the reader a user's software would use. A reply cut at 20000
// bytes still shows the first rows; the file must hold all of them.
function checkWritten(format, file, account) {
  const truncated = account.csv.endsWith(TRUNCATION_NOTE);
  const shown = truncated ? account.csv.slice(0, -TRUNCATION_NOTE.length) : account.csv;
  let rows = shown.split('\n').slice(1).filter((line) => line !== '');
  if (truncated) rows = rows.slice(0, -1);  // the last one may be cut
  else assert.equal(rows.length, account.count);
  const descriptions = rows.map((line) => (line.match(/^[^,]*,("(?:[^"]|"")*"|[^,]*)/)[1])
    .replace(/^"|"$/g, '').replace(/""/g, '"'));
  if (format === 'csv') {
    const written = readFileSync(file, 'utf8');
    if (truncated) {
      assert.ok(written.startsWith(shown));
      assert.equal(written.split('\n').filter((line) => line !== '').length, account.count + 1);
    } else {
      assert.equal(written, account.csv);
    }
  } else if (format === 'xlsx') {
    const read = run('/usr/bin/python3', ['-c', [
      'import json, sys, openpyxl',
      'sheet = openpyxl.load_workbook(sys.argv[1]).worksheets[0]',
      'print(json.dumps([row[1] for row in sheet.iter_rows(values_only=True)]))'].join('\n'), file]);
    assert.equal(read.code, 0, read.output);
    const column = JSON.parse(read.output);
    for (const description of descriptions) assert.ok(column.includes(description), description);
    assert.ok(column.length >= account.count + 1);
  } else {
    const text = readFileSync(file, 'utf8');
    assert.equal(text.split('<STMTTRN>').length - 1, account.count);
    if (format === 'ofx') {
      const lint = run('xmllint', ['--noout', '--dtdvalid', join(ofxDtdFolder(), 'ofx201.dtd'), file]);
      assert.equal(lint.code, 0, lint.output);
    }
    const dump = run('ofxdump', [file]);
    assert.equal(dump.code, 0, dump.output);
    for (const description of descriptions.slice(0, 3)) {
      assert.ok(dump.output.includes(description.slice(0, 32)), `${description} in ofxdump output`);
    }
  }
}

test('test documents in every output format, read back', async () => {
  const { client, stderrText } = await connectIsolated();
  try {
    const all = ['csv', 'xlsx', 'ofx', 'qbo'];
    const cases = [
      [join(documents, 'statement_two_pages.pdf'), all, 1],
      [join(sourceRoot, 'tests/extract/two_accounts.pdf'), all, 2],
      [join(documents, 'statement_50_pages.pdf'), ['csv', 'ofx'], 1],  // cut in the reply
    ];
    for (const [document, formats, accountCount] of cases) {
      const name = basename(document);
      for (const format of formats) {
        const folder = join(work, `${name}-${format}`);
        mkdirSync(folder);
        const output = join(folder, `result.${format}`);
        const result = await client.callTool({
          name: 'extract_statement', arguments: { path: document, format, output_path: output } },
          undefined, readingTime);
        const text = textOf(result);
        assert.equal(result.isError, false, text);
        const accounts = accountsOf(text);
        assert.equal(accounts.length, accountCount);
        assert.ok(text.startsWith(`Read ${accountCount} account${accountCount === 1 ? '' : 's'} ` +
                                  `from ${document} (text).`), text.slice(0, 200));
        assert.equal(accounts[0].file, output);
        for (const account of accounts.slice(1)) {
          const label = account.label.replace(/[^\p{L}\p{N} _-]/gu, '_');
          assert.equal(account.file, join(folder, `result (${label}).${format}`));
        }
        for (const account of accounts) {
          assert.equal(dirname(account.file), folder);  // never anywhere else
          checkWritten(format, account.file, account);
        }
        assert.deepEqual(readdirSync(folder).sort(),
                         accounts.map((account) => basename(account.file)).sort());
      }
    }
  } finally {
    await client.close();
  }
  // Discovery ran once, at the first call, and said so on standard error only.
  assert.equal(stderrText().match(/^\[varnel-mcp\] engine .* model .*$/gm)?.length, 1, stderrText());
});

test('default output path is beside the document', async () => {
  const { client } = await connectIsolated();
  try {
    const document = join(work, 'copy of statement.pdf');
    copyFileSync(join(documents, 'statement_two_pages.pdf'), document);
    const result = await client.callTool(
      { name: 'extract_statement', arguments: { path: document, format: 'qbo' } }, undefined, readingTime);
    assert.equal(result.isError, false, textOf(result));
    assert.equal(accountsOf(textOf(result))[0].file, join(work, 'copy of statement.qbo'));
    assert.ok(existsSync(join(work, 'copy of statement.qbo')));
  } finally {
    await client.close();
  }
});

test('a result file past the file-size limit is an error answer, and the server goes on', async () => {
  // Started as a shell with `ulimit -f` starts it: SIGXFSZ at its default action, which ends a
  // process that writes past the limit (2 blocks of 512 bytes; the OFX file is a few kilobytes)
  // unless the process ignores the signal.
  const folder = join(work, 'size-limit');
  mkdirSync(folder);
  const output = join(folder, 'result.ofx');
  const transport = new StdioClientTransport({
    command: '/bin/sh', args: ['-c', 'ulimit -f 2 && exec "$0"', server], env: isolated,
    stderr: 'pipe' });
  const client = new Client({ name: 'varnel-test-client', version: '1.0.0' });
  await client.connect(transport);
  try {
    const result = await client.callTool({ name: 'extract_statement', arguments: {
      path: join(documents, 'statement_two_pages.pdf'), format: 'ofx', output_path: output } },
      undefined, readingTime);
    assert.equal(result.isError, true, textOf(result));
    assert.equal(textOf(result), `could not write ${output}: File too large (os error 27)`);
    assert.deepEqual(await client.ping(), {});
  } finally {
    await client.close();
  }
  assert.deepEqual(readdirSync(folder), []);  // no temporary file left behind
});

test('documents needing OCR without a model fail with MODEL_REQUIRED as a tool error', async () => {
  const { client } = await connectIsolated();
  try {
    for (const document of [join(documents, 'scanned.pdf'),
                            join(sourceRoot, 'tests/ppocr/images/rgb.png')]) {
      const result = await client.callTool({ name: 'extract_statement',
                                             arguments: { path: document, format: 'xlsx' } },
                                           undefined, readingTime);
      assert.equal(result.isError, true);
      assert.equal(textOf(result), 'MODEL_REQUIRED', document);
    }
    const broken = await client.callTool({ name: 'extract_statement',
                                           arguments: { path: join(documents, 'corrupt.pdf') } },
                                         undefined, readingTime);
    assert.equal(broken.isError, true);
    assert.match(textOf(broken), /^could not open the PDF: /);
  } finally {
    await client.close();
  }
});

test('the sample statement', { skip: existsSync(sample) ? false : 'resources/sample-statement.pdf is not in this checkout' },
     async () => {
  const { client } = await connectIsolated();
  try {
    const output = join(work, 'sample.csv');
    const result = await client.callTool({
      name: 'extract_statement', arguments: { path: sample, output_path: output } },
      undefined, readingTime);
    assert.equal(result.isError, false, textOf(result));
    checkWritten('csv', output, accountsOf(textOf(result))[0]);
  } finally {
    await client.close();
  }
});

function portInUse(port) {
  return new Promise((done) => {
    const socket = netConnect(port, '127.0.0.1');
    socket.on('connect', () => { socket.destroy(); done(true); });
    socket.on('error', () => done(false));
  });
}

// Polls until process `pid` is gone (at most 30 seconds, for a loaded machine). A zombie is
// gone: it only waits for whichever process adopted it to collect its exit code.
async function processEnds(pid) {
  for (let waited = 0; waited < 30000; waited += 50) {
    let stat;
    try {
      stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    } catch {
      return true;
    }
    if (stat.slice(stat.lastIndexOf(')') + 2).startsWith('Z')) return true;
    await new Promise((done) => setTimeout(done, 50));
  }
  return false;
}

// An installed layout: the server's copy with resources/engine holding the stand-in engine and a
// chat template beside it, the desktop program's models and settings in the user's data
// folders, and a folder for the stand-in's records. Scanned pages go to the stand-in.
function installedLayout(name) {
  const app = join(work, name);
  mkdirSync(join(app, 'resources/engine'), { recursive: true });
  copyFileSync(server, join(app, 'varnel-mcp'));
  chmodSync(join(app, 'varnel-mcp'), 0o755);
  copyFileSync(standIn, join(app, 'resources/engine/llama-server'));
  chmodSync(join(app, 'resources/engine/llama-server'), 0o755);
  writeFileSync(join(app, 'resources/chat_template.jinja'), '{{ messages }}');
  const data = join(app, 'data');
  const config = join(app, 'config');
  const models = join(data, 'com.corvalent.varnel/models');
  mkdirSync(models, { recursive: true });
  writeFileSync(join(models, 'PaddleOCR-VL-1.6-GGUF.gguf'), 'model');
  writeFileSync(join(models, 'PaddleOCR-VL-1.6-GGUF-mmproj.gguf'), 'projector');
  mkdirSync(join(config, 'com.corvalent.varnel'), { recursive: true });
  writeFileSync(join(config, 'com.corvalent.varnel/settings.json'), '{"gpu":"off"}');
  const records = join(app, 'stand-in');
  mkdirSync(records);
  return { app, data, config, models, records,
           env: { ...process.env, XDG_DATA_HOME: data, XDG_CONFIG_HOME: config,
                  VARNEL_STAND_IN_DIR: records } };
}

// Scanned pages go to the stand-in of an installed layout, which answers a small OTSL table.
test('scanned documents through the engine found beside the server', { skip: standIn ? false : 'no stand-in engine given' },
     async (t) => {
  // The engine port is fixed; another program's engine there would answer in place of ours.
  if (await portInUse(14310)) {
    t.skip('port 14310 is in use by another program');
    return;
  }
  const { app, models, records, env } = installedLayout('installed');
  const transport = new StdioClientTransport({
    command: join(app, 'varnel-mcp'), args: [], stderr: 'pipe',
    env: { ...env, VARNEL_STAND_IN_CHILD: '1',
           VARNEL_STAND_IN_ANSWER: '<fcel>Date<fcel>Description<fcel>Amount<nl>' +
                                   '<fcel>2026-03-01<fcel>Coffee<fcel>-4.50<nl>' +
                                   '<fcel>2026-03-02<fcel>Salary<fcel>1200.00<nl>' } });
  let stderr = '';
  transport.stderr.on('data', (chunk) => { stderr += chunk; });
  const client = new Client({ name: 'varnel-test-client', version: '1.0.0' });
  await client.connect(transport);
  try {
    for (const [document, source] of [[join(documents, 'scanned.pdf'), 'scan'],
                                      [join(sourceRoot, 'tests/extract/statement_scan.png'), 'scan']]) {
      const output = join(work, `${basename(document)}.csv`);
      const result = await client.callTool({ name: 'extract_statement',
                                             arguments: { path: document, output_path: output } },
                                           undefined, readingTime);
      const text = textOf(result);
      assert.equal(result.isError, false, text);
      assert.ok(text.startsWith(`Read 1 account from ${document} (${source}).`), text);
      assert.ok(readFileSync(output, 'utf8').includes('Coffee'), text);
    }
  } finally {
    await client.close();
  }
  // One engine for both calls, started with what discovery found; stopped when the input closed.
  assert.equal(readFileSync(join(records, 'starts.txt'), 'utf8'), 'start\n');
  assert.ok(existsSync(join(records, 'request-2.json')), 'both pages went to this engine');
  const argv = readFileSync(join(records, 'argv.txt'), 'utf8').split('\n');
  assert.equal(argv[1], join(models, 'PaddleOCR-VL-1.6-GGUF.gguf'));
  assert.equal(argv[3], join(models, 'PaddleOCR-VL-1.6-GGUF-mmproj.gguf'));
  assert.equal(argv[10], join(app, 'resources/chat_template.jinja'));
  assert.equal(argv[14], '0');  // "gpu": "off", and no GPU back end shipped anyway
  assert.equal(stderr, `[varnel-mcp] engine ${join(app, 'resources/engine')} model ` +
                       `${join(models, 'PaddleOCR-VL-1.6-GGUF.gguf')}\n`);
  // The engine's process group went with it: the child the stand-in started is gone too. (The
  // port is no proof: other programs on this machine may use it.)
  const child = Number(readFileSync(join(records, 'child.pid'), 'utf8'));
  assert.ok(await processEnds(child), `engine child ${child} still runs after the server ended`);
});

// A client ends a server that does not exit by itself with a signal, and a server can crash or
// be killed outright: its engine must go with it, freeing its memory and the port.
for (const signal of ['SIGTERM', 'SIGHUP', 'SIGKILL']) {
  test(`the engine ends with a server ended by ${signal}`, { skip: standIn ? false : 'no stand-in engine given' },
       async (t) => {
    if (await portInUse(14310)) {
      t.skip('port 14310 is in use by another program');
      return;
    }
    const { app, records, env } = installedLayout(`ended-by-${signal}`);
    writeFileSync(join(records, 'reply-delay-ms'), '60000');  // the page stays with the engine
    const child = spawn(join(app, 'varnel-mcp'), [], { stdio: ['pipe', 'pipe', 'pipe'], env });
    const ended = new Promise((done) => child.on('exit', (code, how) => done(how)));
    child.stdin.write('{"jsonrpc":"2.0","id":1,"method":"initialize","params":{}}\n' +
      JSON.stringify({ jsonrpc: '2.0', id: 2, method: 'tools/call', params: {
        name: 'extract_statement', arguments: { path: join(documents, 'scanned.pdf') } } }) + '\n');
    let engine = 0;
    for (let waited = 0; waited < 120000 && !existsSync(join(records, 'request-1.json')); waited += 50)
      await new Promise((done) => setTimeout(done, 50));
    try {
      assert.ok(existsSync(join(records, 'request-1.json')), 'the page never reached the engine');
      engine = Number(readFileSync(join(records, 'pid.txt'), 'utf8'));
      child.kill(signal);
      assert.equal(await ended, signal);
      assert.ok(await processEnds(engine), `engine ${engine} still runs after the server ended`);
      let free = false;
      for (let waited = 0; waited < 30000 && !free; waited += 50) {
        free = !(await portInUse(14310));
        if (!free) await new Promise((done) => setTimeout(done, 50));
      }
      assert.ok(free, 'port 14310 is still taken');
    } finally {
      child.kill('SIGKILL');
      if (engine) try { process.kill(engine, 'SIGKILL'); } catch {}
    }
  });
}
