// Runs extract_statement once through the official MCP client, the way an AI assistant would,
// and prints the server's answer and the files it wrote.
// Usage: node extract.mjs <varnel-mcp> <document> [format] [output path]
import { statSync } from 'node:fs';
import { resolve } from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const [server, document, format = 'csv', output] = process.argv.slice(2);
if (!server || !document) {
  console.error('usage: node extract.mjs <varnel-mcp> <document> [format] [output path]');
  process.exit(2);
}
const client = new Client({ name: 'varnel-example-client', version: '1.0.0' });
await client.connect(new StdioClientTransport({ command: resolve(server), args: [] }));
const args = { path: resolve(document), format };
if (output) args.output_path = resolve(output);
const result = await client.callTool({ name: 'extract_statement', arguments: args });
await client.close();

const text = result.content.map((item) => item.text).join('\n');
console.log(text);
if (result.isError) process.exit(1);
console.log('\nFiles written:');
for (const [, file] of text.matchAll(/^Account[^\n]*, written to (.*)$/gm)) {
  console.log(`  ${file} (${statSync(file).size} bytes)`);
}
