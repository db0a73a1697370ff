// Every text a person reads on the page, written once. "{}" places are functions here.

export const texts = {
  title: 'Corvalent Varnel',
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
  unnamedDocument: 'document',
  modelRequiredError: 'This file has scanned pages — download the recognition model first.',

  readingPage: (page: number, pages: number) => `reading page ${page} of ${pages}`,
  verifyingColumns: (page: number, pages: number) => `verifying columns ${page} of ${pages}`,
  lineItems: 'line items',
  transactions: 'transactions',
  textSource: '· text PDF (exact)',
  otherSource: (source: string) => `· ${source}`,
  editedMark: '· edited',

  accountTitle: (labelOrPosition: string) => `Account ${labelOrPosition}`,
  tabTitle: (title: string, count: number) => `${title} · ${count}`,

  invoiceTies: (total: string) => `✓ The line items add up to the printed total: ${total}`,
  invoiceOff: (sum: string, total: string) =>
    `✗ The line items add up to ${sum}, but the printed total is ${total} — review the rows below.`,
  invoiceUnchecked: 'No total found on this document; the line items were not verified.',
  statementTies: (opening: string, sign: string, sum: string, closing: string) =>
    `✓ Balances reconcile: opening ${opening} ${sign} ${sum} = closing ${closing}`,
  statementOff: (difference: string) =>
    `✗ Balances do not reconcile (off by ${difference}) — fix the flagged rows below; the banner updates as you edit.`,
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
  flip: '±',
  flipTip: 'Flip money in/out',
  remove: '✕',
  removeTip: 'Remove this row',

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

  modelCardTitle: 'Recognition model needed for scanned pages',
  modelDownload: 'Download (1.7 GB)',
  modelDownloading: (percent: number) => `Downloading… ${percent}% `,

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
