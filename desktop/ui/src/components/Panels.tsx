// The header's update button and the settings dialog and setup wizard mounted below the main
// column. They read and change the shared state of state.ts (settings, engine, onboarded,
// updateStatus, settingsShown, wizardShown, download).
import * as state from '../state';
import { invoke } from '../bridge';
import { texts } from '../texts';

export function UpdateButton() {
  const status = state.updateStatus.value;
  if (status?.updateAvailable !== true || typeof status.url !== 'string') return null;
  const url = status.url;
  return (
    <button type="button" onClick={() => void invoke('open_update_url', { url }).catch(() => {})}>
      {texts.updateTo(String(status.latest ?? ''))}
    </button>
  );
}

// FIXME: the settings dialog and the setup wizard (state.settingsShown, state.wizardShown).
export function SettingsPanels() {
  return null;
}
