// Spreadsheets in and out, in Chromium against the real program: a team's workbook imported
// through the 从 Excel 导入 page with its preview faults checked, the result checked in the
// ledger, the same file imported again with skip and with update (rows equal to the ledger
// left alone, changed rows sending only their changes), a GBK CSV, and the Excel ledger
// downloaded and read back by openpyxl.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { existsSync, mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { apiCall, launchBrowser, newPage, readyAccount, repo, signIn, startProgram } from './harness.mjs'

const python = existsSync('/usr/bin/python3') ? '/usr/bin/python3' : 'python3'
let app
let browser
let token
let adminToken
let samples

before(async () => {
  samples = mkdtempSync(join(tmpdir(), 'qelvan-excel-'))
  execFileSync(python, [join(repo, 'tests/spreadsheets/make_samples.py'), samples])
  app = await startProgram()
  browser = await launchBrowser()
  token = await readyAccount(app.url, 'manager')
  adminToken = await readyAccount(app.url, 'admin')
})

after(async () => {
  await browser?.close()
  app?.stop()
  if (samples) rmSync(samples, { recursive: true, force: true })
})

async function withPage(fn) {
  const page = await newPage(browser)
  try {
    await fn(page)
  } finally {
    await page.context().close()
  }
}

async function ledger() {
  const answer = await apiCall(app.url, 'GET', '/api/cases', { token })
  return new Map(answer.json.cases.map((c) => [c.caseNo, c]))
}

/** The institution's `case.update` audit rows, oldest first. */
async function caseUpdates() {
  const answer = await apiCall(app.url, 'GET', '/api/audit?limit=1000', { token: adminToken })
  return answer.json.logs.filter((l) => l.action === 'case.update').reverse()
}

async function resultRows(page, file) {
  const [download] = await Promise.all([page.waitForEvent('download'), page.locator('[data-test=download-result]').click()])
  await download.saveAs(file)
  const [sheet] = JSON.parse(execFileSync(python, [join(repo, 'tests/spreadsheets/read_workbook.py'), file], { encoding: 'utf8' }))
  return sheet
}

const text = async (page, selector) => (await page.locator(selector).innerText()).trim()

/** Opens the import page, picks the file and goes on to the preview. */
async function toPreview(page, file) {
  // A fresh load, so the wizard starts afresh (the tab keeps its session).
  await page.goto(`${app.url}#/import/excel`)
  await page.reload()
  await page.locator('.page-title', { hasText: '从 Excel 导入' }).waitFor()
  await page.setInputFiles('[data-test=file-drop] input[type=file]', join(samples, file))
  await page.locator('[data-test=to-mapping]').click()
  await page.locator('[data-test=mapping-table]').waitFor()
  await page.locator('[data-test=to-preview]').click()
  await page.locator('[data-test=preview-table]').waitFor()
}

async function runImport(page) {
  await page.locator('[data-test=start-import]').click()
  await page.locator('.el-message-box').getByRole('button', { name: '开始导入' }).click()
  await page.locator('[data-test=result-counts]').waitFor()
  const count = async (name) => Number(await text(page, `[data-test=count-${name}]`))
  return {
    imported: await count('imported'), updated: await count('updated'), unchanged: await count('unchanged'),
    skipped: await count('skipped'), failed: await count('failed'),
  }
}

describe('spreadsheets in Chromium', () => {
  test('a titled workbook with merged cells: preview faults, import, then the same file skipped and updated', async () => {
    await withPage(async (page) => {
      await signIn(page, app.url, 'manager')
      const before = await ledger()

      await page.goto(`${app.url}#/import/excel`)
      await page.setInputFiles('[data-test=file-drop] input[type=file]', join(samples, 'title_merged.xlsx'))
      await page.locator('[data-test=to-mapping]').waitFor()
      // Two title rows and a row of group headings stand above the header.
      assert.equal(await page.locator('[data-test=header-row] input').inputValue(), '4')
      await page.locator('[data-test=to-mapping]').click()
      assert.match(await text(page, '[data-test=unmapped]'), /所有列都已对应/)
      await page.locator('[data-test=to-preview]').click()
      await page.locator('[data-test=preview-table]').waitFor()

      assert.equal(await text(page, '[data-test=sum-rows]'), '7')
      assert.equal(await text(page, '[data-test=sum-errors]'), '4')
      assert.equal(await text(page, '[data-test=sum-duplicates]'), '1')
      const marked = async (source, key) => (await page.locator(`[data-test=cell-${source}-${key}]`).getAttribute('class')).includes('cell-error')
      assert.equal(await marked(7, 'hearingDate'), true)
      assert.equal(await marked(7, 'filingDate'), false)
      assert.equal(await marked(8, 'caseNo'), true)
      assert.equal(await marked(9, 'status'), true)
      assert.equal(await marked(11, 'recoverTarget'), true)
      assert.equal(await text(page, '[data-test=cell-5-recoverTarget]'), '123000')
      assert.equal(await text(page, '[data-test=cell-5-status]'), '审理中')
      assert.match(await text(page, '[data-test=problems-7]'), /无法识别的日期「下周三」/)
      assert.match(await text(page, '[data-test=problems-8]'), /缺少案件编号/)
      assert.match(await text(page, '[data-test=state-10]'), /跳过/)

      assert.deepEqual(await runImport(page), { imported: 2, updated: 0, unchanged: 0, skipped: 2, failed: 4 })
      const afterFirst = await ledger()
      assert.equal(afterFirst.size, before.size + 2)
      const first = afterFirst.get('HD-2026-001')
      assert.deepEqual(
        [first.claimNo, first.insured, first.defendant, first.recoverTarget, first.paidAmount, first.filingDate, first.hearingDate, first.status, first.type, first.lawyer],
        ['LP001', '上海申通物流有限公司', '杭州顺达运输有限公司', 123000, 150000, '2026-01-15', '2026-04-20', '审理中', '车险', '王律师'],
      )
      const second = afterFirst.get('HD-2026-002')
      assert.deepEqual([second.paidAmount, second.recoverTarget, second.status, second.type, second.memo], [860000, 860000, '执行中', '企财险', '=SUM(A1:A2)'])
      assert.ok(!afterFirst.has('HD-2026-003') && !afterFirst.has('HD-2026-005') && !afterFirst.has('HD-2026-007'))

      // The result file: one row per source row.
      const [download] = await Promise.all([page.waitForEvent('download'), page.locator('[data-test=download-result]').click()])
      assert.match(download.suggestedFilename(), /^title_merged-导入结果-\d{4}-\d{2}-\d{2}\.xlsx$/)
      const resultSheet = await resultRows(page, join(samples, 'result.xlsx'))
      assert.deepEqual(resultSheet.rows.slice(1).map((r) => [r[0].v, r[1].v]),
        [[5, '新建'], [6, '新建'], [7, '失败'], [8, '失败'], [9, '失败'], [10, '跳过'], [11, '失败'], [12, '跳过']])
      assert.equal(resultSheet.rows[0][3].v, '案号')

      // Again, every duplicate skipped (the default): nothing changes.
      await toPreview(page, 'title_merged.xlsx')
      assert.equal(await text(page, '[data-test=sum-duplicates]'), '3')
      assert.deepEqual(await runImport(page), { imported: 0, updated: 0, unchanged: 0, skipped: 4, failed: 4 })
      const afterSkip = await ledger()
      assert.equal(afterSkip.size, afterFirst.size)
      assert.equal(afterSkip.get('HD-2026-001').updatedAt, first.updatedAt)

      // Again, updating: rows 5 and 6 equal the ledger and are left alone; row 10 updates
      // HD-2026-001 after row 5, sending only its three changes (its blank hearing date keeps
      // the ledger's).
      const updatesBefore = await caseUpdates()
      await toPreview(page, 'title_merged.xlsx')
      await page.locator('[data-test=all-update]').click()
      assert.match(await text(page, '[data-test=state-10]'), /更新/)
      assert.deepEqual(await runImport(page), { imported: 0, updated: 1, unchanged: 2, skipped: 1, failed: 4 })
      const afterUpdate = await ledger()
      assert.equal(afterUpdate.size, afterFirst.size)
      const updated = afterUpdate.get('HD-2026-001')
      assert.deepEqual([updated.claimNo, updated.recoverTarget, updated.status, updated.lawyer, updated.memo, updated.hearingDate],
        ['LP001-B', 130000, '审理中', '王律师', '同号第二行', '2026-04-20'])
      assert.equal(updated.id, first.id)
      assert.equal(afterUpdate.get('HD-2026-002').updatedAt, second.updatedAt)
      const newUpdates = (await caseUpdates()).slice(updatesBefore.length)
      assert.deepEqual(newUpdates.map((l) => [l.entity_id, l.detail]), [[first.id, 'claimNo,memo,recoverTarget']])
      const updateSheet = await resultRows(page, join(samples, 'result-update.xlsx'))
      assert.deepEqual(updateSheet.rows.slice(1).filter((r) => [5, 6, 10].includes(r[0].v)).map((r) => [r[0].v, r[1].v, r[2]?.v ?? '']),
        [[5, '无变化', ''], [6, '无变化', ''], [10, '更新', '改动：赔案号、追偿金额、备注']])
    })
  })

  test('a GBK CSV with ￥ amounts, 万 amounts and Chinese dates', async () => {
    await withPage(async (page) => {
      await signIn(page, app.url, 'manager')
      await toPreview(page, 'gbk.csv')
      assert.equal(await text(page, '[data-test=sum-errors]'), '0')
      assert.deepEqual(await runImport(page), { imported: 3, updated: 0, unchanged: 0, skipped: 0, failed: 0 })
      const cases = await ledger()
      assert.deepEqual(['GB-001', 'GB-002', 'GB-003'].map((no) => [cases.get(no).insured, cases.get(no).recoverTarget, cases.get(no).limitDate, cases.get(no).status]), [
        ['深圳华强电子', 1234.5, '2026-03-05', '已立案'],
        ['广州白云制衣', 123000, '2026-03-05', '执行中'],
        ['珠海格力配件', 5000, '2026-03-05', '已结案'],
      ])
    })
  })

  test('the Excel ledger read back by openpyxl matches the case list', async () => {
    await withPage(async (page) => {
      await signIn(page, app.url, 'manager')
      await page.goto(`${app.url}#/import/excel`)
      const [download] = await Promise.all([page.waitForEvent('download'), page.locator('[data-test=export-xlsx]').click()])
      assert.match(download.suggestedFilename(), /^QELVAN-台账-\d{4}-\d{2}-\d{2}\.xlsx$/)
      const file = join(samples, 'ledger.xlsx')
      await download.saveAs(file)
      const sheets = JSON.parse(execFileSync(python, [join(repo, 'tests/spreadsheets/read_workbook.py'), file], { encoding: 'utf8' }))
      const { json } = await apiCall(app.url, 'GET', '/api/cases', { token })
      const [sheet, payments, follows] = sheets
      assert.equal(sheet.rows.length, json.cases.length + 2, 'header, one row per case, totals')
      json.cases.forEach((c, i) => {
        const row = sheet.rows[i + 1]
        assert.equal(row[0].v, c.caseNo)
        assert.deepEqual([row[8].v, row[8].t], [c.recoverTarget, 'number'])
        assert.equal(row[9].v, c.paidSum)
        if (c.limitDate) assert.deepEqual([row[20].v, row[20].t], [c.limitDate, 'date'])
        else assert.equal(row[20], null)
      })
      const paymentCount = json.cases.reduce((n, c) => n + c.payments.length, 0)
      const followCount = json.cases.reduce((n, c) => n + c.followUps.length, 0)
      assert.ok(paymentCount > 0 && followCount > 0, 'the demonstration data has payments and follow-ups')
      assert.equal(payments.rows.length, paymentCount + 2)
      assert.equal(follows.rows.length, followCount + 1)
    })
  })
})
