// Spreadsheet speed in Chromium against the real program: a workbook of N rows (10,000 by
// default) parsed in the page's worker, mapped and previewed, imported through the case
// endpoints, and the resulting ledger exported as Excel. Also measures the longest stall of
// the page's main thread while the file is parsed (the page must stay responsive).
//
//   node bench/excel_import_bench.mjs [rows]        (program built in build/, web in build/web)
import { execFileSync } from 'node:child_process'
import { existsSync, mkdtempSync, rmSync, statSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { launchBrowser, newPage, readyAccount, repo, signIn, startProgram } from '../tests/e2e/harness.mjs'

const rows = Number(process.argv[2] ?? 10000)
const python = existsSync('/usr/bin/python3') ? '/usr/bin/python3' : 'python3'
const dir = mkdtempSync(join(tmpdir(), 'qelvan-excel-bench-'))
execFileSync(python, [join(repo, 'tests/spreadsheets/make_samples.py'), dir, '--rows', String(rows)])
const file = join(dir, 'big.xlsx')

const app = await startProgram()
const browser = await launchBrowser()
const seconds = (ms) => (ms / 1000).toFixed(2) + ' s'
try {
  await readyAccount(app.url, 'manager')
  const page = await newPage(browser)
  await signIn(page, app.url, 'manager')
  await page.goto(`${app.url}#/import/excel`)
  await page.locator('[data-test=file-drop]').waitFor()

  // A ticker on the main thread: the longest gap between ticks is the longest freeze.
  await page.evaluate(() => {
    const w = window
    w.__gap = 0
    let last = performance.now()
    w.__ticker = setInterval(() => {
      const now = performance.now()
      w.__gap = Math.max(w.__gap, now - last)
      last = now
    }, 10)
  })
  let t = Date.now()
  await page.setInputFiles('[data-test=file-drop] input[type=file]', file)
  await page.locator('[data-test=to-mapping]').waitFor()
  const parse = Date.now() - t
  const parseGap = await page.evaluate(() => window.__gap)
  console.log(`workbook: ${rows} rows, ${(statSync(file).size / 1024).toFixed(0)} KiB`)
  console.log(`parse (worker, file chosen → sheet ready): ${seconds(parse)}; longest main-thread stall meanwhile: ${parseGap.toFixed(0)} ms`)

  t = Date.now()
  await page.locator('[data-test=to-mapping]').click()
  await page.locator('[data-test=mapping-table]').waitFor()
  await page.locator('[data-test=to-preview]').click()
  await page.locator('[data-test=preview-table] .el-table__row').first().waitFor()
  const preview = Date.now() - t
  const errors = (await page.locator('[data-test=sum-errors]').innerText()).trim()
  console.log(`map + preview (case list fetched, plan built, first page drawn): ${seconds(preview)}; rows with errors: ${errors}`)

  t = Date.now()
  await page.locator('[data-test=start-import]').click()
  await page.locator('.el-message-box').getByRole('button', { name: '开始导入' }).click()
  await page.locator('[data-test=result-counts]').waitFor({ timeout: 3_600_000 })
  const load = Date.now() - t
  const imported = Number((await page.locator('[data-test=count-imported]').innerText()).trim())
  console.log(`import: ${imported} cases in ${seconds(load)} (${(imported / (load / 1000)).toFixed(0)} rows/s)`)

  t = Date.now()
  const [download] = await Promise.all([page.waitForEvent('download'), page.locator('[data-test=export-xlsx]').click()])
  const exported = join(dir, 'ledger.xlsx')
  await download.saveAs(exported)
  const exportTime = Date.now() - t

  console.log(`Excel ledger export (${imported}+ cases): ${seconds(exportTime)}, ${(statSync(exported).size / 1024).toFixed(0)} KiB`)
} finally {
  await browser.close()
  app.stop()
  rmSync(dir, { recursive: true, force: true })
}
