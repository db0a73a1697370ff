// Starts the MCP server that a Claude Desktop configuration file registers, the way Claude
// Desktop does (the entry's command with its args and env, over stdio), and prints what the
// server answered to "initialize" as one JSON line.
// Usage: node registered_server.mjs <claude_desktop_config.json> <server name>
import { readFileSync } from 'node:fs';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const [configPath, name] = process.argv.slice(2);
const config = JSON.parse(readFileSync(configPath, 'utf8'));
const entry = config.mcpServers?.[name];
if (!entry) {
  console.error(`no server named ${name} in ${configPath}`);
  process.exit(2);
}
const transport = new StdioClientTransport({
  command: entry.command, args: entry.args ?? [], env: entry.env, stderr: 'ignore',
});
const client = new Client({ name: 'registration-test', version: '1.0.0' });
const timer = setTimeout(() => { console.error('no answer to initialize'); process.exit(3); }, 60000);
await client.connect(transport);  // sends initialize and waits for its answer
clearTimeout(timer);
console.log(JSON.stringify({ server: client.getServerVersion(),
                             capabilities: client.getServerCapabilities() }));
await client.close();
