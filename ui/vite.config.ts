// Build of the pages that the application embeds: everything is served from the app's own origin root, and
// nothing may be inlined as a data: address, which the pages' content security policy refuses.
import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';

export default defineConfig({
  plugins: [react()],
  base: '/',
  // The application's development build loads its pages from this address.
  server: { port: 1420, strictPort: true },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    // Written beside the build for the developer, not named in the scripts: the application embeds only what
    // the pages load, and serves no source map.
    sourcemap: 'hidden',
    modulePreload: { polyfill: false },
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}'],
    setupFiles: ['src/test/setup.ts'],
    restoreMocks: true,
  },
});
