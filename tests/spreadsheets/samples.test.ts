// Each sample workbook read the way the page reads it: header row found, columns mapped,
// rows checked cell by cell.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { readFileSync } from 'node:fs'
import { join } from 'node:path'
import ExcelJS from 'exceljs'
import Papa from 'papaparse'
import { readCsv, readXlsx } from '../../ui/src/spreadsheet/read_book'
import { autoMap, findHeaderRow, headerColumns } from '../../ui/src/spreadsheet/headers'
import { buildPlan, rowErrors, type PlanRow } from '../../ui/src/spreadsheet/plan'
import type { Cell } from '../../ui/src/spreadsheet/cell'

const dir = process.env.SAMPLES_DIR!
const vocab = {
  statuses: ['待立案', '已立案', '审理中', '已判决', '执行中', '已结案', '已终止'],
  types: ['车险', '企财险', '货运险', '责任险', '信用保证险', '意健险', '其他'],
}
const bytes = (name: string) => {
  const b = readFileSync(join(dir, name))
  return b.buffer.slice(b.byteOffset, b.byteOffset + b.byteLength) as ArrayBuffer
}

function mapped(rows: Cell[][], ledger: { id: string; caseNo: string; paidSum: number }[] = []) {
  const headerRow = findHeaderRow(rows)
  const columns = headerColumns(rows, headerRow)
  const mapping = autoMap(columns)
  const byHeading = Object.fromEntries(columns.map((c) => [c.heading, mapping.get(c.index)]))
  const plan = buildPlan({
    rows, headerRow, mapping, headings: new Map(columns.map((c) => [c.index, c.heading])), vocab, ledger,
  })
  return { headerRow, byHeading, plan }
}

const bySource = (plan: PlanRow[], source: number) => plan.find((r) => r.source === source)!

test('title rows, a merged note and group headings above the header are skipped', async () => {
  const book = await readXlsx(ExcelJS, bytes('title_merged.xlsx'))
  const { headerRow, byHeading, plan } = mapped(book.sheets[0].rows, [{ id: 'c_1', caseNo: 'HD-2026-002', paidSum: 0 }])
  assert.equal(headerRow, 3)
  assert.deepEqual(byHeading, {
    案号: 'caseNo', 理赔号: 'claimNo', 被保险人: 'insured', 责任方: 'defendant', '追偿金额（万元）': 'recoverTarget',
    已赔付: 'paidAmount', 立案日期: 'filingDate', 开庭日期: 'hearingDate', 状态: 'status', 险种: 'type',
    承办律师: 'lawyer', 备注: 'memo',
  })
  // Seven case rows and the totals row.
  assert.equal(plan.length, 8)

  const first = bySource(plan, 5)
  assert.deepEqual(first.values, {
    caseNo: 'HD-2026-001', claimNo: 'LP001', insured: '上海申通物流有限公司', defendant: '杭州顺达运输有限公司',
    recoverTarget: 123000, paidAmount: 150000, filingDate: '2026-01-15', hearingDate: '2026-04-20', status: '审理中',
    type: '车险', lawyer: '王律师', memo: '首批',
  })
  assert.deepEqual(rowErrors(first, 'skip'), {})

  const second = bySource(plan, 6)
  assert.equal(second.values.paidAmount, 860000)
  assert.equal(second.values.memo, '=SUM(A1:A2)', 'a formula-looking memo is data')
  assert.equal(second.duplicate, 'ledger')
  assert.equal(second.ledgerId, 'c_1')

  const third = bySource(plan, 7)
  assert.equal(third.values.recoverTarget, 455000, '45.5万 in a 万元 column stays 455000')
  assert.equal(third.values.filingDate, '2026-03-05')
  assert.deepEqual(rowErrors(third, 'skip'), { hearingDate: '无法识别的日期「下周三」' })

  // The lawyer written once over two rows belongs to both.
  assert.equal(bySource(plan, 8).values.lawyer, '李律师')
  assert.deepEqual(rowErrors(bySource(plan, 8), 'skip'), { caseNo: '缺少案件编号' })
  assert.deepEqual(rowErrors(bySource(plan, 9), 'skip'), { status: '未知状态「暂停」' })

  const repeat = bySource(plan, 10)
  assert.equal(repeat.duplicate, 'file')
  assert.equal(repeat.duplicateOf, 5)

  const bad = bySource(plan, 11)
  assert.deepEqual(rowErrors(bad, 'skip'), { recoverTarget: '无法识别的金额「约十万」' })
  assert.equal(bad.values.type, '其他')
  assert.match(bad.notes.type, /宠物险/)

  assert.equal(bySource(plan, 12).totals, true)
})

test('bare serial numbers, text amounts and a notes sheet before the data', async () => {
  const book = await readXlsx(ExcelJS, bytes('serial_dates.xlsx'))
  assert.deepEqual(book.sheets.map((s) => s.name), ['说明', '案件'])
  assert.equal(findHeaderRow(book.sheets[0].rows), -1, 'a sheet of notes has no header row')
  const { headerRow, byHeading, plan } = mapped(book.sheets[1].rows)
  assert.equal(headerRow, 0)
  assert.equal(byHeading['时效届满日'], 'limitDate')
  assert.equal(byHeading['第三方'], 'defendant')
  // The bare phone heading follows the party column before it: here the defendant (第三方).
  assert.equal(byHeading['联系电话'], 'defendantPhone')
  assert.deepEqual(plan.map((r) => [r.values.accidentDate, r.values.limitDate, r.values.recoverTarget, r.values.paidAmount, r.values.status]), [
    ['2026-03-05', '2028-03-05', 1234.5, 2000, '已判决'],
    ['2025-01-01', '2027-01-01', 88000, 90000, '已结案'],
    ['2026-01-10', '2027-01-10', 50000, 50000, '审理中'],
  ])
  assert.equal(plan[0].values.defendantPhone, '13800000001')
})

test('a GBK CSV as Chinese Excel saves it', () => {
  const book = readCsv(Papa, bytes('gbk.csv'), 'gbk.csv')
  const { headerRow, byHeading, plan } = mapped(book.sheets[0].rows)
  assert.equal(headerRow, 0)
  assert.equal(byHeading['追偿目标'], 'recoverTarget')
  assert.equal(byHeading['诉讼时效'], 'limitDate')
  assert.deepEqual(plan.map((r) => [r.caseNo, r.values.insured, r.values.recoverTarget, r.values.paidAmount, r.values.limitDate, r.values.status, r.values.type]), [
    ['GB-001', '深圳华强电子', 1234.5, 1234.5, '2026-03-05', '已立案', '车险'],
    ['GB-002', '广州白云制衣', 123000, 123000, '2026-03-05', '执行中', '意健险'],
    ['GB-003', '珠海格力配件', 5000, 5000, '2026-03-05', '已结案', '信用保证险'],
  ])
  assert.ok(plan.every((r) => Object.keys(rowErrors(r, 'skip')).length === 0))
})

test('the same CSV in UTF-8 with a byte-order mark reads the same', () => {
  const text = new TextDecoder('gb18030').decode(new Uint8Array(bytes('gbk.csv')))
  const utf8 = new TextEncoder().encode('\uFEFF' + text)
  const a = readCsv(Papa, utf8.buffer as ArrayBuffer).sheets[0].rows
  const b = readCsv(Papa, bytes('gbk.csv')).sheets[0].rows
  assert.deepEqual(a, b)
})
