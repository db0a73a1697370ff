import { afterEach, describe, expect, it, vi } from 'vitest';

// The actions of the settings dialog against a stand-in program behind the window transport.
afterEach(() => {
  vi.unstubAllGlobals();
  vi.resetModules();
});

type Handler = (args: Record<string, unknown>) => unknown;

async function withProgram(commands: Record<string, Handler>) {
  const calls: [string, unknown][] = [];
  const postMessage = async ({ cmd, args }: { cmd: string; args: Record<string, unknown> }) => {
    calls.push([cmd, args]);
    const handler = commands[cmd];
    if (!handler) return JSON.stringify({ error: `Command ${cmd} not found` });
    try {
      return JSON.stringify({ ok: handler(args) ?? null });
    } catch (error) {
      return JSON.stringify({ error: (error as Error).message });
    }
  };
  vi.stubGlobal('window', { webkit: { messageHandlers: { varnel: { postMessage } } }, alert: () => {} });
  const state = await import('./state');
  return { state, calls };
}

const engine = { engineDir: '/e', model: '/m', modelInstalled: false, gpuCapable: true, gpuRequested: true };

describe('saving the settings', () => {
  it('sends the whole object, then reads the engine status', async () => {
    let file = { gpu: null, analytics: null, checkUpdates: null } as Record<string, unknown>;
    const { state, calls } = await withProgram({
      set_settings: ({ settings }) => void (file = settings as Record<string, unknown>),
      get_engine: () => ({ ...engine, gpuRequested: file.gpu !== 'off' }),
    });
    state.settings.value = state.withDefaults({ gpu: null, analytics: null, checkUpdates: null });
    await state.changeSetting('gpu', 'off');
    expect(calls.map(([cmd]) => cmd)).toEqual(['set_settings', 'get_engine']);
    expect(file).toEqual({ gpu: 'off', analytics: true, checkUpdates: true });
    expect(state.engine.value?.gpuRequested).toBe(false);
    expect(state.settingsError.value).toBe('');
  });

  it('after a failed save says so and shows the value in force, not the changed one', async () => {
    const { state } = await withProgram({
      set_settings: () => {
        throw new Error('Permission denied (os error 13)');
      },
      get_settings: () => ({ gpu: null, analytics: null, checkUpdates: false }),
      get_engine: () => engine,
    });
    state.settings.value = state.withDefaults({ gpu: null, analytics: null, checkUpdates: false });
    await state.changeSetting('analytics', false);
    expect(state.settings.value).toEqual({ gpu: null, analytics: true, checkUpdates: false });
    expect(state.settingsError.value).toBe(
      'The change could not be saved: Permission denied (os error 13). The settings shown are the ones in force.',
    );
  });

  it('sends two quick changes in order, each with the settings of its moment', async () => {
    const sent: unknown[] = [];
    const { state } = await withProgram({
      set_settings: ({ settings }) => void sent.push(settings),
      get_engine: () => engine,
    });
    state.settings.value = state.withDefaults({});
    const first = state.changeSetting('checkUpdates', false);
    const second = state.changeSetting('analytics', false);
    await Promise.all([first, second]);
    expect(sent).toEqual([
      { checkUpdates: false, analytics: true },
      { checkUpdates: false, analytics: false },
    ]);
  });

  it('finishing setup ignores failures and keeps the wizard closed', async () => {
    const { state, calls } = await withProgram({
      set_onboarded: () => {
        throw new Error('no config directory');
      },
      set_settings: () => {
        throw new Error('cannot resolve the app config directory');
      },
      get_engine: () => engine,
    });
    state.settings.value = state.withDefaults({});
    state.wizardShown.value = true;
    state.changeWizardSetting('analytics', false);
    await state.finishSetup();
    expect(state.wizardShown.value).toBe(false);
    expect(state.onboarded.value).toBe(true);
    expect(state.settingsError.value).toBe('');
    expect(calls.slice(0, 2)).toEqual([
      ['set_onboarded', { on: true }],
      ['set_settings', { settings: { checkUpdates: true, analytics: false } }],
    ]);
  });
});

describe('the MCP panel', () => {
  const info = (configured: boolean) => ({ exe: '/app/varnel-mcp', claudeInstalled: true, claudeConfigured: configured, snippet: '{}' });

  it('connects and says what to do next; a failure shows its text', async () => {
    let configured = false;
    let fail = '';
    const { state } = await withProgram({
      mcp_info: () => info(configured),
      mcp_add_claude: () => {
        if (fail) throw new Error(fail);
        configured = true;
      },
    });
    await state.connectClaude();
    expect(state.mcpStatus.value?.claudeConfigured).toBe(true);
    expect(state.mcpMessage.value).toBe('Added. Restart Claude Desktop and the tools appear automatically.');
    configured = false;
    fail = 'claude_desktop_config.json is not a JSON object; not touching it';
    await state.connectClaude();
    expect(state.mcpMessage.value).toBe(fail);
  });

  it('copies the snippet through the shell, and says when that failed', async () => {
    let clipboard = true;
    const { state } = await withProgram({
      mcp_info: () => info(false),
      'shell:clipboard': () => {
        if (!clipboard) throw new Error('no clipboard');
      },
    });
    await state.openSettings();
    await state.copyMcpConfig();
    expect(state.mcpMessage.value).toBe('Copied.');
    clipboard = false;
    await state.copyMcpConfig();
    expect(state.mcpMessage.value).toBe('Copy failed. Select the snippet text and copy it manually.');
  });

  it('a failed mcp_info leaves no status', async () => {
    const { state } = await withProgram({});
    await state.openSettings();
    expect(state.settingsShown.value).toBe(true);
    expect(state.mcpStatus.value).toBeNull();
  });
});
