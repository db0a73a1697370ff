// Every text a person reads on the page, written once. "{}" places are functions here.

export const texts = {
  title: 'Corvalent Varnel',
  unreadableAnswer: 'the program sent an answer the page cannot read',
  settings: '⚙',
  settingsTip: 'Settings',
  updateTo: (latest: string) => `Update to ${latest}`,

  dropIcon: '🧾',
  dropTitle: 'Drop bank statements, invoices, or receipts here',
  dropHint: 'PDF, PNG, or JPG — or click to browse',
  documentsFilter: 'Documents',

  howTo: [
    {
      title: 'Drop a document',
      text: 'A bank statement, an invoice, or a receipt. Regular PDFs are read exactly; scans and photos are read by a model on your computer.',
    },
    {
      title: 'Review the rows',
      text: 'The banner checks that the numbers add up. Click any cell to fix it, and black out anything you want kept out entirely.',
    },
    {
      title: 'Save your file',
      text: 'CSV, Excel, QuickBooks, or OFX. Nothing ever leaves your computer.',
    },
  ],
  trySample: 'Try it with a sample statement',

  clearFinished: 'Clear finished',
  // Asked before cards whose edits were not saved since the last edit go.
  clearQuestion: (count: number) => `Clear and lose the edits of ${count} ${count === 1 ? 'document' : 'documents'}?`,
  clear: 'Clear',
  closeQuestion: (count: number) => `Close and lose the edits of ${count} ${count === 1 ? 'document' : 'documents'}?`,
  close: 'Close',
  unnamedDocument: 'document',
  rerunName: (name: string) => `${name} (re-run)`,
  modelRequiredError: 'This file has scanned pages — download the recognition model first.',
  // The same, in a build that cannot download the model: the model card's words follow it.
  scannedPages: 'This file has scanned pages.',

  readingPage: (page: number, pages: number) => `reading page ${page} of ${pages}`,
  verifyingColumns: (page: number, pages: number) => `verifying columns ${page} of ${pages}`,
  // One transaction, 2 transactions; one line item, 0 line items.
  transactionCount: (count: number) => `${count} ${count === 1 ? 'transaction' : 'transactions'}`,
  lineItemCount: (count: number) => `${count} ${count === 1 ? 'line item' : 'line items'}`,
  textSource: '· text PDF (exact)',
  otherSource: (source: string) => `· ${source}`,
  editedMark: '· edited',

  accountTitle: (labelOrPosition: string) => `Account ${labelOrPosition}`,
  // A tab is the account title and then this.
  tabCount: (count: number) => ` · ${count}`,
  // A title or file name that an earlier account already has, told apart.
  numbered: (text: string, number: number) => `${text} (${number})`,

  invoiceTies: (total: string) => `✓ The line items add up to the printed total: ${total}`,
  invoiceOff: (sum: string, total: string) =>
    `✗ The line items add up to ${sum}, but the printed total is ${total} — review the rows below.`,
  invoiceUnchecked: 'No total found on this document; the line items were not verified.',
  statementTies: (opening: string, sign: string, sum: string, closing: string) =>
    `✓ Balances reconcile: opening ${opening} ${sign} ${sum} = closing ${closing}`,
  statementOff: (difference: string) =>
    `✗ Balances do not reconcile (off by ${difference}) — fix the flagged rows below; the banner updates as you edit.`,
  statementOffUnflagged: (difference: string) =>
    `✗ Balances do not reconcile (off by ${difference}) — check the rows below against the document; the banner updates as you edit.`,
  // In place of the program's count of the signs its tie-out flipped.
  signsInferred: (count: number) =>
    `signs of ${count} ${count === 1 ? 'transaction' : 'transactions'} inferred from the balance tie-out`,
  signsInferredMarked: (count: number) =>
    `signs of ${count} ${count === 1 ? 'transaction' : 'transactions'} inferred from the balance tie-out: check the ${count === 1 ? 'row' : 'rows'} marked ⚠`,
  yearsNotPrinted: (count: number) =>
    `the document does not print the year of ${count} ${count === 1 ? 'date' : 'dates'} (shown as 0000): type the year in the ${count === 1 ? 'row' : 'rows'} marked ⚠ before saving`,
  statementUnchecked: 'Opening/closing balance not found in this document; totals were not verified.',
  minusSign: '−',
  plusSign: '+',

  columnDate: 'Date',
  columnDescription: 'Description',
  columnAmount: 'Amount',
  columnBalance: 'Balance',
  signFlag: '⚠',
  signFlagTip:
    "Could not confirm whether this is money in or money out — click ± to flip if it's wrong.",
  yearFlagTip: 'The document does not print the year of this date — type the date with its year.',
  flip: '±',
  flipTip: 'Flip money in/out',
  remove: '✕',
  removeTip: 'Remove this row',
  notADate: 'Not a date: type it as YYYY-MM-DD, for example 2026-01-31.',
  notAnAmount: 'Not an amount: type it as 1234.56 or -1234.56.',
  emptyDescription: 'A description cannot be empty: type one, or press Escape to keep the old one.',
  refusedCellOpen: 'Not saved: a cell still holds an entry that was refused. Correct it or press Escape, then save again.',

  save: 'Save',
  formatLabel: 'Format',
  rowTools: 'Row tools',
  howToLabel: 'How it works',

  excludeAreas: 'Exclude areas',
  excludeAreasTip:
    'Black out areas that should not be read — other accounts, personal details — and run again.',
  excludeExplanation:
    'Drag rectangles over anything that should not be read — other accounts, personal details. Blacked-out areas never reach the recognition models. Click a rectangle to remove it.',
  pageAlt: (index: number) => `page ${index + 1}`,
  removeArea: (index: number) => `Remove this area from page ${index + 1}`,
  cancel: 'Cancel',
  runAgain: 'Run again without these areas',

  // A build without a model server: where the recognition model's files go by hand.
  modelByHand: (folder: string) =>
    `This build cannot download the recognition model. To read scanned pages and pictures, put its four files in the folder ${folder}:`,
  modelByHandFound: 'The app then finds them there.',
  modelCardTitle: 'Recognition model needed for scanned pages',
  modelDownload: 'Download (1.7 GB)',
  modelDownloading: (percent: number) => `Downloading… ${percent}% `,

  downloadSizes: (received: string, total: string) => `${received} of ${total}`,
  sizeUnits: ['B', 'KB', 'MB', 'GB', 'TB'],

  settingsTitle: 'Settings',
  gpuLabel: 'Use graphics card for scanned pages',
  gpuAuto: 'Automatic',
  gpuOff: 'Off (use processor)',
  replayWizard: 'Replay the setup wizard',
  checkUpdatesLabel: 'Automatically check for updates',
  checkUpdatesHint: 'Looks for a newer version when the app starts and shows a notice. Nothing installs on its own.',
  analyticsLabel: 'Share anonymous usage statistics',
  analyticsHint:
    'Counts and timings only, never your documents or any content. Turning this off sends one last anonymous note that it was turned off, and nothing after that.',
  modelLabel: 'Recognition model',
  modelInstalled: 'installed',
  modelMissing: 'not downloaded',
  percent: (percent: number) => `${percent}%`,
  analyticsOffByAdministrator: 'Turned off by your administrator.',
  analyticsOffByMarker: 'Turned off by no_analytics.txt.',
  analyticsOffUnsaved: 'Turned off until you log out: the choice could not be saved.',
  settingsNotSaved: (error: string) => `The change could not be saved: ${error}. The settings shown are the ones in force.`,
  mcpLabel: 'AI agents (MCP)',
  mcpExplanation:
    'Corvalent Varnel doubles as an MCP server, so Claude and other AI agents can read statements through it. Everything still runs locally on this PC.',
  mcpMissing: 'The MCP server (varnel-mcp) was not found next to the app.',
  claudeConnected: 'Connected to Claude Desktop',
  claudeInstalled: 'Claude Desktop',
  claudeMissing: 'Claude Desktop not found; use the config below',
  connect: 'Connect',
  disconnect: 'Disconnect',
  mcpAdded: 'Added. Restart Claude Desktop and the tools appear automatically.',
  mcpConfigTitle: 'Using Claude Code or another MCP client? Get the config',
  copyConfig: 'Copy config',
  copied: 'Copied.',
  copyFailed: 'Copy failed. Select the snippet text and copy it manually.',
  done: 'Done',

  wizardLabel: 'Setup',
  wizardSteps: ['Welcome', 'Downloads', 'Ready'],
  skipSetup: 'Skip setup',
  welcomeTitle: 'Welcome to Corvalent Varnel',
  welcomeLine: 'Financial documents into spreadsheets, on your own computer. Three quick steps and you are set.',
  welcomeBoxes: [
    {
      title: 'Statements and receipts into spreadsheets',
      text: 'Bank and card statements, invoices and receipts become clean transaction tables: CSV, Excel, QuickBooks (QBO) or OFX.',
    },
    {
      title: 'Check every number',
      text: 'The extracted rows sit next to the page preview so you can compare and correct before exporting.',
    },
    { title: 'Nothing uploaded', text: 'Financial documents never leave this PC.' },
  ],
  wizardCheckUpdatesHint:
    'Looks for a newer version when Corvalent Varnel starts and shows a notice. Nothing installs on its own.',
  wizardAnalyticsLabel: 'Send anonymous usage statistics',
  wizardAnalyticsHint:
    'Counts and timings only, never your files or any content. If you turn it off, the app sends one last anonymous note that it was turned off, and nothing after that. You can change both later in Settings.',
  downloadsTitle: 'One-time downloads',
  downloadsLine:
    'Everything runs on this PC afterwards. Downloads keep going while you finish setup, and you can add or remove them later in Settings.',
  optionalTag: 'optional',
  itemInstalled: 'Installed',
  itemOffer: (size: string) => `${size} · click to download`,
  pause: 'Pause',
  readyTitle: 'You are ready',
  readyBoxes: [
    {
      title: 'Drop a statement',
      text: 'PDF, image or photo. Digital PDFs are read directly; scans need the recognition model.',
    },
    {
      title: 'Export in the format your books want',
      text: 'CSV and Excel for spreadsheets, QBO for QuickBooks, OFX for most accounting apps.',
    },
  ],
  stillDownloading: (title: string, percent: string) => `Downloading ${title}: ${percent}. It keeps going after you close this.`,
  back: 'Back',
  continue: 'Continue',
  openApp: 'Open Corvalent Varnel',

  footer: (engineDir: string, installed: boolean, gpu: boolean) =>
    `engine ${engineDir} · model ${installed ? 'installed' : 'missing'} · ${gpu ? 'GPU' : 'CPU'}`,
} as const;

// Export formats in the order of the selector.
export const exportFormats = [
  { id: 'csv', label: 'CSV', extension: 'csv' },
  { id: 'xlsx', label: 'Excel', extension: 'xlsx' },
  { id: 'qbo', label: 'QuickBooks (QBO)', extension: 'qbo' },
  { id: 'ofx', label: 'OFX', extension: 'ofx' },
] as const;

export const documentExtensions = ['pdf', 'png', 'jpg', 'jpeg', 'webp', 'bmp'];

// The one downloadable item of the setup wizard.
export const modelItem = {
  id: 'model',
  title: 'Recognition model',
  text: 'Reads scanned statements and photographed receipts. Digital PDFs work without it.',
  size: '1.7 GB',
} as const;

// Text from outside the page (a document, a file or folder name, an error, the program's folder)
// as the page shows it, and every path it proposes to a dialog: without the explicit direction
// controls (embeddings, overrides, isolates) with which a document could show
// "PAY\u202eFDP.EXE\u202c" as "PAYEXE.PDF"; without the direction marks (U+200E, U+200F, U+061C):
// a right-to-left mark before a Latin description makes the page set "AMAZON REFUND 99" right to
// left, as "99 REFUND AMAZON"; without control characters (C0, DEL, C1: an ESC, a bell) and
// zero-width characters, which hide what a name really holds. Line breaks and tabs become spaces.
// The page also isolates each piece of document text, so none reorders the text around it.
// desktop/export.cpp applies the same rule to the path the save dialog proposes.
export const shownText = (text: string) =>
  text
    .replace(/[\t\n\r\u2028\u2029]/g, ' ')
    .replace(/[\u0000-\u001f\u007f-\u009f\u200b-\u200f\u061c\u202a-\u202e\u2060-\u2069\ufeff]/g, '');

// Preformatted text (a configuration snippet): the same, line by line, keeping its line breaks.
export const shownLines = (text: string) => text.split('\n').map(shownText).join('\n');
