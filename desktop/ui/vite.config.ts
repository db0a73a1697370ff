// One page, one script and one style sheet with fixed names: the program embeds exactly these
// three files, so nothing may be split off, inlined into the page or named by a hash.
import { defineConfig } from 'vitest/config';

export default defineConfig({
  base: './',
  esbuild: { jsx: 'automatic', jsxImportSource: 'preact' },
  build: {
    outDir: process.env.VARNEL_UI_OUT ?? 'dist',
    emptyOutDir: true,
    target: 'es2022',
    cssCodeSplit: false,
    modulePreload: false,
    assetsInlineLimit: 0,
    reportCompressedSize: false,
    rollupOptions: {
      output: {
        inlineDynamicImports: true,
        entryFileNames: 'assets/index.js',
        assetFileNames: 'assets/index[extname]',
      },
    },
  },
  test: {
    include: ['src/**/*.test.ts'],
    environment: 'node',
    // A test that imports the state module afresh waits for its transform, which takes seconds
    // on a loaded machine; the default of 5 s failed there. CTest's limit still catches a hang.
    testTimeout: 60000,
  },
});
