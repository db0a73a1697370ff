// A WebDriver session on the desktop program's window built for automation (bench/ui_window),
// through WebKitWebDriver on an X display, with the program's files in a scratch home where
// setup is marked as done. Shared by the window tests and bench/ui_bench; it registers no test
// hooks, so a plain node program can use it.
import { spawn } from 'node:child_process';
import { chmodSync, mkdirSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { join } from 'node:path';

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function freePort() {
  const server = createServer();
  await new Promise((done) => server.listen(0, '127.0.0.1', done));
  const { port } = server.address();
  await new Promise((done) => server.close(done));
  return port;
}

// Starts WebKitWebDriver (pushed onto `children`, for the caller to end) and a session on the
// window program `binary` with its files in the folder `home`. Returns { call, at, environment,
// driver }: call(method, path, body) sends one command once the driver listens and gives its
// value; at(path) is `path` within the session; environment is the program's, DISPLAY included.
export async function startWebKitSession({ display, binary, home, children }) {
  for (const folder of ['config/com.corvalent.varnel', 'data', 'runtime']) mkdirSync(join(home, folder), { recursive: true });
  chmodSync(join(home, 'runtime'), 0o700);
  writeFileSync(join(home, 'config/com.corvalent.varnel/onboarded'), '1');
  const environment = {
    ...process.env, DISPLAY: display, NO_AT_BRIDGE: '1', WEBKIT_DISABLE_COMPOSITING_MODE: '1', HOME: home,
    XDG_CONFIG_HOME: join(home, 'config'), XDG_DATA_HOME: join(home, 'data'), XDG_RUNTIME_DIR: join(home, 'runtime'),
    CORVALENT_API_BASE: 'http://127.0.0.1:9',  // telemetry and the update check meet a closed port
    VARNEL_TEST_MARKER: home,  // marks this run's processes in their environment
  };
  const port = await freePort();
  const driver = spawn('WebKitWebDriver', [`--port=${port}`], { env: environment, stdio: ['ignore', 'ignore', 'inherit'] });
  children.push(driver);
  const call = async (method, path, body) => {
    for (let attempt = 0; ; attempt++) {
      try {
        const response = await fetch(`http://127.0.0.1:${port}${path}`, {
          method, headers: { 'Content-Type': 'application/json' }, body: body && JSON.stringify(body),
        });
        const answer = await response.json();
        if (answer.value?.error) throw new Error(`${path}: ${answer.value.error}: ${answer.value.message}`);
        return answer.value;
      } catch (error) {
        if (attempt > 100 || !String(error.cause ?? '').includes('ECONNREFUSED')) throw error;
        await pause(100);
      }
    }
  };
  const session = await call('POST', '/session', {
    capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args: [] } } },
  });
  const at = (path) => `/session/${session.sessionId}${path}`;
  return { call, at, environment, driver };
}
