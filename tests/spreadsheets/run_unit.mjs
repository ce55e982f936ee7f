// Runs the page modules' unit tests under node:test: each *.test.ts here (or in the folder
// named as the argument, such as tests/ledger) is bundled by the esbuild that Vite already
// brings (ExcelJS and Papa Parse stay external and load from ui/node_modules), then node runs
// the bundles. Sample workbooks are made first by make_samples.py into a temporary directory
// (SAMPLES_DIR for the tests).
import { spawnSync } from 'node:child_process'
import { existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync } from 'node:fs'
import { createRequire } from 'node:module'
import { tmpdir } from 'node:os'
import { dirname, join, resolve } from 'node:path'
import { fileURLToPath } from 'node:url'

const own = dirname(fileURLToPath(import.meta.url))
const here = process.argv[2] ? resolve(process.argv[2]) : own
const ui = resolve(own, '../../ui')
const require = createRequire(join(ui, 'package.json'))
const esbuild = require('esbuild')

const python = existsSync('/usr/bin/python3') ? '/usr/bin/python3' : 'python3'
const samples = mkdtempSync(join(tmpdir(), 'qelvan-sheets-'))
const made = spawnSync(python, [join(own, 'make_samples.py'), samples], { stdio: 'inherit' })
if (made.status !== 0) process.exit(made.status ?? 1)

// Inside ui/node_modules so that the bundles resolve ExcelJS and Papa Parse from there.
const out = join(ui, 'node_modules/.sheet-tests')
rmSync(out, { recursive: true, force: true })
mkdirSync(out, { recursive: true })
const tests = readdirSync(here).filter((f) => f.endsWith('.test.ts'))
await esbuild.build({
  entryPoints: tests.map((f) => join(here, f)),
  outdir: out,
  bundle: true,
  platform: 'node',
  format: 'esm',
  outExtension: { '.js': '.mjs' },
  external: ['exceljs', 'papaparse'],
  alias: { '@': join(ui, 'src') },
  logLevel: 'warning',
})
const run = spawnSync(process.execPath, ['--test', ...tests.map((f) => join(out, f.replace(/\.ts$/, '.mjs')))], {
  stdio: 'inherit',
  env: { ...process.env, SAMPLES_DIR: samples, SHEETS_PYTHON: python, SHEETS_TEST_DIR: own },
})
rmSync(samples, { recursive: true, force: true })
process.exit(run.status ?? 1)
