// Builds the page into the program's web directory: index.html at its root (served at /),
// app.js and app.css beside it and every further chunk or asset in subfolders, all served
// under /static/ by the program's own server. The output folder comes from QELVAN_WEB_OUT
// (the CMake build sets it); a plain `npm run build` writes ui/dist.
import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'
import { fileURLToPath } from 'node:url'

export default defineConfig({
  base: '/static/',
  plugins: [vue()],
  resolve: { alias: { '@': fileURLToPath(new URL('./src', import.meta.url)) } },
  build: {
    outDir: process.env.QELVAN_WEB_OUT || 'dist',
    emptyOutDir: true,
    target: 'es2020',
    // One style sheet for the whole page, named as the program expects.
    cssCodeSplit: false,
    chunkSizeWarningLimit: 1500,
    reportCompressedSize: false,
    rollupOptions: {
      output: {
        entryFileNames: 'app.js',
        chunkFileNames: 'chunks/[name]-[hash].js',
        assetFileNames: (asset) =>
          (asset.names ?? []).some((n) => n.endsWith('.css')) ? 'app.css' : 'assets/[name]-[hash][extname]',
        manualChunks: (id) => {
          if (id.includes('node_modules/echarts') || id.includes('node_modules/zrender')) return 'charts'
          // The Word writer is loaded only when a draft is saved as .docx.
          if (/node_modules\/(docx|jszip|pako|lie|immediate|setimmediate|readable-stream|xml|xml-js|sax|nanoid|hash\.js|minimalistic-assert|inherits|core-util-is|isarray|process-nextick-args|safe-buffer|string_decoder|util-deprecate)\//.test(id)) return 'docx'
          if (id.includes('node_modules/')) return 'vendor'
        },
      },
    },
  },
})
