import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';

export default defineConfig({
  plugins: [react()],
  build: {
    // The icon font must stay a file of its own (the security policy allows fonts from the page).
    assetsInlineLimit: 0,
    chunkSizeWarningLimit: 2000,
  },
  test: {
    include: ['test/**/*.test.js'],
    environment: 'node',
  },
});
