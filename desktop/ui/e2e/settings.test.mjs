// The settings dialog, the setup wizard, the model download and the update button in Debian's
// Chromium against the test host, with the stand-in model server and update endpoint on
// 127.0.0.1 (tests/model_server) and a temporary Claude Desktop configuration.
import assert from 'node:assert/strict';
import { createHash, randomBytes } from 'node:crypto';
import { chmodSync, copyFileSync, existsSync, mkdirSync, readFileSync, rmSync, statSync, symlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, afterEach, before, test } from 'node:test';
import { closeLeftPages, launchBrowser, openPage, shot, startHost, startModelServer, tempFolder } from './harness.mjs';

const modelFile = 'PaddleOCR-VL-1.6-GGUF.gguf';
const files = {
  [`models/${modelFile}`]: randomBytes(2 * 1024 * 1024),
  'models/PaddleOCR-VL-1.6-GGUF-mmproj.gguf': randomBytes(96 * 1024),
  'models/quorvex/PP-OCRv6_det_small.onnx': randomBytes(32 * 1024),
  'models/quorvex/PP-OCRv6_rec_small.onnx': randomBytes(32 * 1024),
};
// The host downloads only files of the sizes and checksums it is told.
const modelFiles = Object.entries(files).flatMap(([path, bytes]) => [
  '--model-size', `${path.split('/').at(-1)}=${bytes.length}`,
  '--model-sha256', `${path.split('/').at(-1)}=${createHash('sha256').update(bytes).digest('hex')}`,
]);
const update = { latest: '99.0.0', url: 'https://downloads.corvalent.example/varnel', notes: 'faster' };

let server;
let browser;
before(async () => {
  const root = tempFolder('varnel-ui-model-server-');
  for (const [path, bytes] of Object.entries(files)) {
    mkdirSync(join(root, path, '..'), { recursive: true });
    writeFileSync(join(root, path), bytes);
  }
  mkdirSync(join(root, 'api/updates'), { recursive: true });
  writeFileSync(join(root, 'api/updates/varnel'), JSON.stringify(update));
  // About 330 KB a second: the 2 MiB model takes some 6 seconds, long enough to watch and pause.
  server = await startModelServer(root, { chunkSize: 16384, delayMs: 50 });
  browser = await launchBrowser();
});
afterEach(closeLeftPages);
after(async () => {
  await browser?.close();
  await server?.stop();
});

const modelsFolder = (host) => join(host.home, 'data/com.corvalent.varnel/models');
const configFolder = (host) => join(host.home, 'config/com.corvalent.varnel');
const readSettings = (host) => JSON.parse(readFileSync(join(configFolder(host), 'settings.json'), 'utf8'));

async function until(what, check, limit = 60000) {
  for (let waited = 0; waited < limit; waited += 100) {
    if (await check()) return;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  assert.fail(`waited in vain for ${what}`);
}

// A host, already onboarded, whose engine folder is `engine` with the stand-in engine in it.
async function startOnEngine(engine) {
  symlinkSync(process.env.VARNEL_ENGINE_STAND_IN, join(engine, 'llama-server'));
  const host = await startHost({ VARNEL_ENGINE_DIR: engine });
  await host.invoke('set_onboarded', { on: true });
  return host;
}

// The host's page, once its footer shows.
async function openWithFooter(host) {
  const opened = await openPage(browser, host);
  const footer = opened.page.locator('footer');
  await footer.waitFor();
  return { ...opened, footer };
}

function assertModelsInPlace(host) {
  for (const [path, bytes] of Object.entries(files)) {
    const name = path.split('/').at(-1);
    assert.ok(readFileSync(join(modelsFolder(host), name)).equals(bytes), `${name} differs from the served file`);
  }
}

// Every "model:progress" the page receives, in window.__progress.
const recordProgress = (page) =>
  page.evaluate(() => {
    window.__progress = [];
    new EventSource('/api/events').addEventListener('model:progress', (event) => window.__progress.push(JSON.parse(event.data)));
  });

test('the first run: the wizard with a download that shows progress, then the update button', async () => {
  const host = await startHost({ CORVALENT_API_BASE: server.base }, ['--model-server', server.base, ...modelFiles]);
  try {
    const { page, problems, close } = await openPage(browser, host);
    const wizard = page.getByRole('dialog', { name: 'Setup' });
    await wizard.getByRole('heading', { name: 'Welcome to Corvalent Varnel' }).waitFor();
    assert.equal(await wizard.locator('.chip[aria-current="step"]').textContent(), 'Welcome');
    const analytics = wizard.getByRole('checkbox', { name: /^Send anonymous usage statistics/ });
    assert.equal(await analytics.isChecked(), true);
    assert.equal(await wizard.getByRole('checkbox', { name: /^Automatically check for updates/ }).isChecked(), true);
    await analytics.uncheck();
    await shot(page, 'wizard-welcome.png');
    await wizard.getByRole('button', { name: 'Continue' }).click();

    await wizard.getByRole('heading', { name: 'One-time downloads' }).waitFor();
    assert.equal(await wizard.locator('.chip.done').textContent(), 'Welcome');
    const item = wizard.locator('button.item');
    assert.equal(await item.locator('.item-state').textContent(), '1.7 GB · click to download');
    await item.click();
    await until('the item to be disabled', () => item.isDisabled());
    // The bar and the sizes grow while the files arrive.
    const sizes = wizard.locator('.item-progress .sizes');
    await until('a second progress figure', async () => /^[1-9][\d.]* [KM]B of 1\.7 GB$/.test((await sizes.textContent().catch(() => '')) ?? ''));
    assert.equal(await wizard.getByRole('progressbar', { name: 'Recognition model' }).count(), 1);
    await shot(page, 'wizard-downloads.png');
    await wizard.getByRole('button', { name: 'Continue' }).click();

    await wizard.getByRole('heading', { name: 'You are ready' }).waitFor();
    assert.match(await wizard.locator('.still-downloading').textContent(),
      /^Downloading Recognition model: \d+%\. It keeps going after you close this\.$/);
    await wizard.getByRole('button', { name: 'Open Corvalent Varnel' }).click();
    await wizard.waitFor({ state: 'detached' });
    // The wizard goes at once; the marker is written by the command that follows.
    await until('the onboarded marker', () => existsSync(join(configFolder(host), 'onboarded')));
    assert.equal(readFileSync(join(configFolder(host), 'onboarded'), 'utf8'), '1');
    await until('the settings saved by the wizard', () => existsSync(join(configFolder(host), 'settings.json')));
    assert.deepEqual(readSettings(host), { gpu: null, analytics: false, checkUpdates: true });

    // The download goes on behind the settings dialog, which shows it across closing and opening.
    await page.getByRole('button', { name: 'Settings' }).click();
    const settings = page.getByRole('dialog', { name: 'Settings' });
    const modelRow = settings.locator('.model-state');
    if (!(await modelRow.textContent()).startsWith('installed')) {
      assert.match(await modelRow.textContent(), /^not downloaded(\d+%)?$/);
      assert.equal(await settings.getByRole('button', { name: 'Download (1.7 GB)' }).count(), 0);
      await page.getByRole('button', { name: 'Done' }).click();
      await page.getByRole('button', { name: 'Settings' }).click();
      assert.equal(await settings.getByRole('button', { name: 'Download (1.7 GB)' }).count(), 0);
    }
    await until('the model to be installed', async () => (await modelRow.textContent()) === 'installed');
    await page.locator('footer', { hasText: 'model installed' }).waitFor();
    assertModelsInPlace(host);
    assert.deepEqual((await host.log()).alerts, []);
    await page.getByRole('button', { name: 'Done' }).click();

    // The update endpoint announced a newer version.
    const updateButton = page.getByRole('button', { name: 'Update to 99.0.0' });
    await updateButton.click();
    await until('the update address to open', async () => (await host.log()).urls.includes(update.url));
    assert.deepEqual(problems, []);
    await close();

    // A second start: no wizard.
    const again = await openPage(browser, host);
    await again.page.locator('footer').waitFor();
    await again.page.getByRole('button', { name: 'Update to 99.0.0' }).waitFor();
    assert.equal(await again.page.getByRole('dialog', { name: 'Setup' }).count(), 0);
    await again.close();
  } finally {
    await host.stop();
  }
});

test('a build without a model server says where the model files go, and finds them there', async () => {
  // The host keeps the build's own model server, the reserved https://models.corvalent.example.
  const host = await startHost();
  const byHand = [
    `This build cannot download the recognition model. To read scanned pages and pictures, put its four files in the folder ${modelsFolder(host)}:`,
    'PaddleOCR-VL-1.6-GGUF.gguf', 'PaddleOCR-VL-1.6-GGUF-mmproj.gguf',
    'PP-OCRv6_det_small.onnx', 'PP-OCRv6_rec_small.onnx',
    'The app then finds them there.',
  ];
  const linesOf = (box) => box.locator('p, li').allTextContents();
  try {
    const { page, problems, close } = await openPage(browser, host);
    const wizard = page.getByRole('dialog', { name: 'Setup' });
    await wizard.getByRole('button', { name: 'Continue' }).click();
    await wizard.getByRole('heading', { name: 'One-time downloads' }).waitFor();
    assert.deepEqual(await linesOf(wizard.locator('.model-by-hand')), byHand);
    assert.equal(await wizard.locator('button.item').count(), 0);
    await shot(page, 'wizard-no-model-server.png');
    await wizard.getByRole('button', { name: 'Continue' }).click();
    await wizard.getByRole('button', { name: 'Open Corvalent Varnel' }).click();
    await wizard.waitFor({ state: 'detached' });

    await page.getByRole('button', { name: 'Settings' }).click();
    const settings = page.getByRole('dialog', { name: 'Settings' });
    assert.equal(await settings.locator('.model-state').textContent(), 'not downloaded');
    assert.deepEqual(await linesOf(settings.locator('.model-by-hand')), byHand);
    assert.equal(await settings.getByRole('button', { name: 'Download (1.7 GB)' }).count(), 0);
    await page.getByRole('button', { name: 'Done' }).click();

    // The files put there under those names are the installed model.
    mkdirSync(modelsFolder(host), { recursive: true });
    for (const [path, bytes] of Object.entries(files)) writeFileSync(join(modelsFolder(host), path.split('/').at(-1)), bytes);
    assert.equal((await host.invoke('list_models')).ok[0].installed, true);
    assert.deepEqual(problems, []);
    await close();
  } finally {
    await host.stop();
  }
});

test('pausing a download keeps the part file, and the next download resumes it', async () => {
  const host = await startHost({}, ['--model-server', server.base, ...modelFiles]);
  try {
    await host.invoke('set_onboarded', { on: true });
    const { page, close } = await openPage(browser, host);
    await recordProgress(page);
    await page.getByRole('button', { name: 'Settings' }).click();
    await page.getByRole('button', { name: 'Replay the setup wizard' }).click();
    const wizard = page.getByRole('dialog', { name: 'Setup' });
    await wizard.getByRole('button', { name: 'Continue' }).click();
    const item = wizard.locator('button.item');
    await item.click();
    const part = join(modelsFolder(host), 'PaddleOCR-VL-1.6-GGUF.part');
    await until('a third of the model', () => existsSync(part) && statSync(part).size >= 700 * 1024);
    await wizard.getByRole('button', { name: 'Pause' }).click();
    await until('the cancel alert', async () => (await host.log()).alerts.length > 0);
    assert.deepEqual((await host.log()).alerts, ['download cancelled']);
    await until('the offer to download again', async () => (await item.locator('.item-state').textContent()) === '1.7 GB · click to download');
    assert.equal(existsSync(join(modelsFolder(host), modelFile)), false);
    const kept = statSync(part).size;
    assert.ok(kept >= 700 * 1024 && kept < files[`models/${modelFile}`].length, `part file of ${kept} bytes`);

    const before = await page.evaluate(() => window.__progress.length);
    await item.click();
    await until('the download to finish', async () => (await item.locator('.item-state').textContent()) === 'Installed');
    // The recorder has a stream of its own, which may deliver the last progress event after the
    // page's stream has delivered "model:done".
    let resumed = [];
    await until('the last progress event', async () => {
      resumed = await page.evaluate((from) => window.__progress.slice(from), before);
      return resumed.length > 0 && resumed.at(-1).received === resumed.at(-1).total;
    });
    // The part file is hashed first, its progress climbing to what was kept; a fresh start would
    // then count from 0 again at about 70 KB, a resumed one counts on from the part file.
    const counts = resumed.map((event) => Number(event.received));
    const hashed = counts.findIndex((received) => received >= kept);
    assert.ok(hashed >= 0, `progress after resuming: ${counts.join(', ')} of ${kept} kept`);
    assert.ok(counts.slice(hashed).every((received) => received >= kept), `progress after resuming: ${counts.join(', ')} of ${kept} kept`);
    assertModelsInPlace(host);
    assert.equal(existsSync(part), false);
    await close();
  } finally {
    await host.stop();
  }
});

test('the settings dialog: switches reach settings.json, a failed save shows what is in force', async () => {
  // An engine folder with a GPU back-end, so the graphics-card choice is offered.
  const engine = tempFolder('varnel-ui-gpu-engine-');
  writeFileSync(join(engine, 'libggml-vulkan.so'), '');
  const host = await startOnEngine(engine);
  try {
    const { page, problems, close, footer } = await openWithFooter(host);
    assert.match(await footer.textContent(), / · model missing · GPU$/);
    await page.getByRole('button', { name: 'Settings' }).click();
    const settings = page.getByRole('dialog', { name: 'Settings' });
    const gpu = settings.getByRole('combobox', { name: 'Use graphics card for scanned pages' });
    assert.equal(await gpu.inputValue(), 'auto');
    await gpu.selectOption({ label: 'Off (use processor)' });
    await until('the footer to show CPU', async () => / · CPU$/.test(await footer.textContent()));
    // Only the setting changed is saved; the others stay as they were (absent).
    assert.deepEqual(readSettings(host), { gpu: 'off', analytics: null, checkUpdates: null });
    assert.ok(!readFileSync(join(configFolder(host), 'settings.json'), 'utf8').endsWith('\n'));

    const updates = settings.getByRole('checkbox', { name: 'Automatically check for updates' });
    const analytics = settings.getByRole('checkbox', { name: 'Share anonymous usage statistics' });
    await updates.uncheck();
    await analytics.uncheck();
    await until('both switches saved', () => readSettings(host).analytics === false);
    assert.deepEqual(readSettings(host), { gpu: 'off', analytics: false, checkUpdates: false });
    assert.equal(await settings.getByText('not downloaded').count(), 1);
    // This host has the build's own model server, the reserved example one: no download.
    assert.equal(await settings.getByRole('button', { name: 'Download (1.7 GB)' }).count(), 0);
    assert.equal(await settings.locator('.model-by-hand').count(), 1);
    await shot(page, 'settings.png');

    // A click on the dimmed area closes the dialog; it opens again with the saved values.
    await page.mouse.click(8, 300);
    await settings.waitFor({ state: 'detached' });
    await page.getByRole('button', { name: 'Settings' }).click();
    assert.equal(await updates.isChecked(), false);
    assert.equal(await analytics.isChecked(), false);
    assert.equal(await gpu.inputValue(), 'off');
    // The event is recorded after the dialog shows.
    await until('the second settings_open', async () =>
      (await host.log()).events.filter((e) => e === 'settings_open').length >= 2);

    // The settings file cannot be written: the dialog says so and shows the values in force
    // instead of the change (a folder in the file's place is no valid file: the other switches
    // read as their defaults, and usage statistics stay off until a valid file is saved).
    const file = join(configFolder(host), 'settings.json');
    rmSync(file);
    mkdirSync(file);
    await analytics.click();  // not check(): the box goes back to the value in force at once
    const error = settings.locator('.settings-error');
    await error.waitFor();
    assert.match(await error.textContent(), /^The change could not be saved: .+\. The settings shown are the ones in force\.$/);
    await until('the value in force', async () => (await updates.isChecked()) === true);
    assert.equal(await analytics.isChecked(), false);
    assert.equal(await gpu.inputValue(), 'auto');
    await shot(page, 'settings-save-failed.png');
    assert.deepEqual(problems, []);
    await close();
  } finally {
    await host.stop();
  }
});

test('the statistics switch shows what holds it off and why; the footer shows no control character', async () => {
  // An engine folder whose name holds an ESC, a zero-width space and a right-to-left override.
  const engine = join(tempFolder('varnel-ui-odd-engine-'), 'eng\u001b[31mine\u200b\u202e');
  mkdirSync(engine);
  const host = await startOnEngine(engine);
  try {
    const { page, problems, close, footer } = await openWithFooter(host);
    const shown = await footer.textContent();
    assert.ok(shown.includes('eng[31mine'), shown);
    assert.doesNotMatch(shown, /[\u0000-\u001f\u007f-\u009f\u200b-\u200f\u202a-\u202e\u2060-\u2069\ufeff]/);

    const analytics = page.getByRole('checkbox', { name: 'Share anonymous usage statistics' });
    const note = page.locator('.analytics-note');
    const open = async () => {
      await page.getByRole('button', { name: 'Settings' }).click();
      await analytics.waitFor();
    };
    const closeDialog = async () => {
      await page.getByRole('button', { name: 'Done' }).click();
      await analytics.waitFor({ state: 'detached' });
    };
    // The control: nothing holds statistics off.
    await open();
    assert.equal(await analytics.isChecked(), true);
    assert.equal(await analytics.isDisabled(), false);
    assert.equal(await note.count(), 0);
    await closeDialog();

    // A policy value of the user's, set while the program runs: read when the dialog opens.
    const policy = join(host.home, 'config/corvalent-policy/Software/Corvalent');
    mkdirSync(policy, { recursive: true });
    writeFileSync(join(policy, 'DisableAnalytics.REG_DWORD'), Buffer.from([1, 0, 0, 0]));
    await open();
    await until('the switch off', async () => (await analytics.isChecked()) === false);
    assert.equal(await analytics.isDisabled(), true);
    assert.equal(await note.textContent(), 'Turned off by your administrator.');
    await shot(page, 'settings-analytics-administrator.png');
    await closeDialog();

    // A folder named like the marker holds it off too; the switch then names it.
    rmSync(join(host.home, 'config/corvalent-policy'), { recursive: true });
    mkdirSync(join(configFolder(host), 'NO_ANALYTICS.TXT'), { recursive: true });
    await open();
    await until('the marker named', async () => (await note.count()) === 1 && (await note.textContent()) === 'Turned off by no_analytics.txt.');
    assert.equal(await analytics.isChecked(), false);
    assert.equal(await analytics.isDisabled(), true);
    assert.deepEqual(problems, []);
    await close();
  } finally {
    await host.stop();
  }
});

test('connects the MCP server to Claude Desktop and disconnects it, and copies the config', async () => {
  const host = await startHost();
  try {
    await host.invoke('set_onboarded', { on: true });
    const { page, close } = await openPage(browser, host);
    await page.getByRole('button', { name: 'Settings' }).click();
    const settings = page.getByRole('dialog', { name: 'Settings' });
    const line = settings.locator('.mcp-state');
    await until('the MCP status', async () => (await line.textContent()) === 'Claude Desktop not found; use the config below');
    assert.equal(await settings.getByRole('button', { name: 'Connect' }).isDisabled(), true);
    // This engine folder has no GPU back-end.
    assert.equal(await settings.getByRole('combobox', { name: 'Use graphics card for scanned pages' }).isDisabled(), true);
    await settings.getByText('Using Claude Code or another MCP client? Get the config').click();
    const snippet = JSON.parse(await settings.locator('pre.snippet').textContent());
    const command = snippet.mcpServers['corvalent-varnel'].command;
    assert.match(command, /\/varnel-mcp$/);
    await settings.getByRole('button', { name: 'Copy config' }).click();
    await settings.getByText('Copied.').waitFor();
    assert.deepEqual((await host.log()).clipboard, [await settings.locator('pre.snippet').textContent()]);

    // Claude Desktop installed: its folder exists. The dialog asks again when it opens.
    const claude = join(host.home, 'config/Claude');
    mkdirSync(claude);
    await settings.getByRole('button', { name: 'Done' }).click();
    await page.getByRole('button', { name: 'Settings' }).click();
    await until('the installed state', async () => (await line.textContent()) === 'Claude Desktop');
    assert.equal(await settings.getByText('Copied.').count(), 1);  // kept across openings
    await settings.getByRole('button', { name: 'Connect' }).click();
    await until('the connected state', async () => (await line.textContent()) === 'Connected to Claude Desktop');
    await settings.getByText('Added. Restart Claude Desktop and the tools appear automatically.').waitFor();
    const config = join(claude, 'claude_desktop_config.json');
    assert.deepEqual(JSON.parse(readFileSync(config, 'utf8')), { mcpServers: { 'corvalent-varnel': { command } } });
    await settings.getByText('Using Claude Code or another MCP client? Get the config').click();
    await settings.locator('.mcp-message').scrollIntoViewIfNeeded();
    await shot(page, 'settings-mcp.png');

    await settings.getByRole('button', { name: 'Disconnect' }).click();
    await until('the disconnected state', async () => (await line.textContent()) === 'Claude Desktop');
    assert.equal(await settings.locator('.mcp-message').count(), 0);
    assert.equal(readFileSync(config, 'utf8'), '{\n  "mcpServers": {}\n}');

    // A configuration that is not a JSON object is left alone, and the dialog says why.
    writeFileSync(config, '[1]');
    await settings.getByRole('button', { name: 'Connect' }).click();
    await settings.getByText('claude_desktop_config.json is not a JSON object; not touching it').waitFor();
    assert.equal(readFileSync(config, 'utf8'), '[1]');
    await close();
  } finally {
    await host.stop();
  }
});

test('a program without varnel-mcp beside it says so in the MCP panel', async () => {
  // The test host copied out of the build folder finds no MCP server next to itself.
  const command = JSON.parse(process.env.VARNEL_TEST_HOST_COMMAND);
  const alone = join(tempFolder('varnel-ui-alone-'), 'varnel-test-host');
  copyFileSync(command[0], alone);
  chmodSync(alone, 0o755);
  process.env.VARNEL_TEST_HOST_COMMAND = JSON.stringify([alone, ...command.slice(1)]);
  let host;
  try {
    host = await startHost();
  } finally {
    process.env.VARNEL_TEST_HOST_COMMAND = JSON.stringify(command);
  }
  try {
    await host.invoke('set_onboarded', { on: true });
    const { page, close } = await openPage(browser, host);
    await page.getByRole('button', { name: 'Settings' }).click();
    const settings = page.getByRole('dialog', { name: 'Settings' });
    await settings.getByText('The MCP server (varnel-mcp) was not found next to the app.').waitFor();
    await close();
  } finally {
    await host.stop();
  }
});

test('with update checks switched off there is no check and no update button', async () => {
  const host = await startHost({ CORVALENT_API_BASE: server.base });
  try {
    await host.invoke('set_onboarded', { on: true });
    await host.invoke('set_settings', { settings: { checkUpdates: false } });
    const { page, close } = await openPage(browser, host);
    await page.locator('footer').waitFor();
    await page.waitForTimeout(1500);
    assert.equal(await page.getByRole('button', { name: /^Update to/ }).count(), 0);
    await close();
  } finally {
    await host.stop();
  }
});
