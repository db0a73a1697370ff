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
  it('sends the object with the one setting changed, reads what is in force, then the engine status', async () => {
    let file = { gpu: null, analytics: null, checkUpdates: null } as Record<string, unknown>;
    const { state, calls } = await withProgram({
      set_settings: ({ settings, changed }) => {
        for (const key of changed as string[]) file[key] = (settings as Record<string, unknown>)[key];
      },
      get_settings: () => file,
      get_engine: () => ({ ...engine, gpuRequested: file.gpu !== 'off' }),
    });
    state.settings.value = state.withDefaults({ gpu: null, analytics: null, checkUpdates: null });
    await state.changeSetting('gpu', 'off');
    expect(calls.map(([cmd]) => cmd)).toEqual(['set_settings', 'get_settings', 'get_engine']);
    expect(calls[0][1]).toEqual({ settings: { gpu: 'off', analytics: true, checkUpdates: true }, changed: ['gpu'] });
    expect(file).toEqual({ gpu: 'off', analytics: null, checkUpdates: null });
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
      set_settings: (args) => void sent.push(args),
      get_engine: () => engine,
    });
    state.settings.value = state.withDefaults({});
    const first = state.changeSetting('checkUpdates', false);
    const second = state.changeSetting('analytics', false);
    await Promise.all([first, second]);
    expect(sent).toEqual([
      { settings: { checkUpdates: false, analytics: true }, changed: ['checkUpdates'] },
      { settings: { checkUpdates: false, analytics: false }, changed: ['analytics'] },
    ]);
  });

  // A box clicked while the answer of the previous save's reading is on its way stays as
  // clicked: that older answer is not shown.
  it('a change made while the settings are read again is not undone by that reading', async () => {
    const file = { gpu: null, analytics: null, checkUpdates: null } as Record<string, unknown>;
    let second: Promise<void> | undefined;
    const { state } = await withProgram({
      set_settings: ({ settings, changed }) => {
        for (const key of changed as string[]) file[key] = (settings as Record<string, unknown>)[key];
      },
      get_settings: () => {
        const answer = { ...file };
        second ??= state.changeSetting('analytics', false);
        return answer;
      },
      get_engine: () => engine,
    });
    state.settings.value = state.withDefaults({});
    await state.changeSetting('checkUpdates', false);
    expect(state.settings.value?.analytics).toBe(false);
    await second;
    expect(file).toEqual({ gpu: null, analytics: false, checkUpdates: false });
    expect(state.settings.value).toMatchObject({ analytics: false, checkUpdates: false });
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
    expect(calls.filter(([cmd]) => cmd.startsWith('set_'))).toEqual([
      ['set_settings', { settings: { checkUpdates: true, analytics: false }, changed: ['checkUpdates', 'analytics'] }],
      ['set_onboarded', { on: true }],
    ]);
  });

  // A second window whose dialog was opened before the first switched statistics off: its
  // change of another setting must not write its stale "analytics": true back.
  it('a change in a stale dialog names only that setting, and the dialog then shows what is in force', async () => {
    const file = { gpu: null, analytics: null, checkUpdates: null } as Record<string, unknown>;
    const { state, calls } = await withProgram({
      get_settings: () => ({ ...file, analyticsOffBy: null }),
      set_settings: ({ settings, changed }) => {
        for (const key of changed as string[]) file[key] = (settings as Record<string, unknown>)[key];
      },
      get_engine: () => engine,
    });
    await state.openSettings();
    expect(state.analyticsSwitch(state.settings.value).checked).toBe(true);
    file.analytics = false;  // saved by the other window meanwhile
    await state.changeSetting('checkUpdates', false);
    expect(calls.find(([cmd]) => cmd === 'set_settings')?.[1]).toMatchObject({ changed: ['checkUpdates'] });
    expect(file).toEqual({ gpu: null, analytics: false, checkUpdates: false });
    expect(state.analyticsSwitch(state.settings.value).checked).toBe(false);
    // Opening the dialog again reads the settings again.
    file.analytics = true;
    await state.openSettings();
    expect(state.analyticsSwitch(state.settings.value).checked).toBe(true);
  });

  it('the statistics switch shows what holds them off and why', () => {
    return withProgram({}).then(({ state }) => {
      const cases: [Record<string, unknown>, { checked: boolean; locked: boolean; note: string }][] = [
        [{ analytics: true, analyticsOffBy: null }, { checked: true, locked: false, note: '' }],
        [{ analytics: false, analyticsOffBy: null }, { checked: false, locked: false, note: '' }],
        [{ analytics: true, analyticsOffBy: 'administrator' }, { checked: false, locked: true, note: 'Turned off by your administrator.' }],
        [{ analytics: true, analyticsOffBy: 'no_analytics.txt' }, { checked: false, locked: true, note: 'Turned off by no_analytics.txt.' }],
        [{ analytics: false, analyticsOffBy: 'unsaved' },
          { checked: false, locked: false, note: 'Turned off until you log out: the choice could not be saved.' }],
      ];
      for (const [copy, want] of cases) expect(state.analyticsSwitch(copy as never)).toEqual(want);
    });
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
