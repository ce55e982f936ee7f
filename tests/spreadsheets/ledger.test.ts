// The Excel ledger written by the page's writer and read back by openpyxl: numbers stay
// numbers, dates are dates, text that looks like a formula stays text, and the layout holds.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import ExcelJS from 'exceljs'
import { buildLedger, ledgerFileName, LEDGER_COLUMNS } from '../../ui/src/spreadsheet/ledger_writer'
import type { CaseRecord } from '../../ui/src/api/types'

const base = {
  id: 'c_000000000001', tenantId: 't_1', claimNo: 'LP-1', insuredPhone: '', type: '车险', accidentDate: '2025-12-01',
  payDate: '2026-01-05', paidAmount: 128000, limitDate: '2028-12-01', defendant: '杭州顺达运输', defendantPhone: '0571-1',
  court: '杭州市西湖区人民法院', courtCaseNo: '(2026)浙0106民初1号', filingDate: '2026-02-01', hearingDate: '',
  execCaseNo: '', status: '审理中', lawyer: '王律师', owner: '小李', nextAction: '', nextDate: '', assetClue: '',
  createdAt: '2026-01-01T09:00:00', updatedAt: '2026-01-01T09:00:00', createdBy: 'manager', attachments: [],
}
const cases = [
  {
    ...base, caseNo: 'ZC-1', insured: '上海申通物流', recoverTarget: 1680000, memo: '=1+1',
    payments: [{ id: 'p_1', date: '2026-02-10', amount: 400000, method: '调解回款', note: '' },
      { id: 'p_2', date: '2026-03-10', amount: 250000.5, method: '执行到位', note: '+首笔' }],
    followUps: [{ id: 'f_1', date: '2026-02-01', way: '电话', content: '催告还款', nextPlan: '发函', operator: 'manager' }],
    expenses: [{ id: 'e_1', date: '2026-02-02', type: '诉讼费', amount: 2380, note: null }],
    paidSum: 650000.5, rate: 38.69, expenseSum: 2380,
  },
  {
    ...base, id: 'c_000000000002', caseNo: '-007', insured: '@苏州恒力', recoverTarget: 50000, memo: '', limitDate: '2026-02-30',
    payments: [], followUps: [], expenses: [], paidSum: 0, rate: 0, expenseSum: 0,
  },
] as unknown as CaseRecord[]

type Cell = { v: string | number; t: string; f: string; dt: string; bold: boolean } | null
type Page = {
  orientation: string; paperSize: number; fitToPage: boolean; fitToWidth: number; fitToHeight: number
  titleRows: string | null; header: string[]; footer: string[]
}
type Sheet = { name: string; freeze: string | null; filter: string | null; page: Page; rows: Cell[][] }

test('the ledger workbook as an independent reader sees it', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'qelvan-ledger-'))
  try {
    const file = join(dir, ledgerFileName('2026-03-05'))
    await buildLedger(ExcelJS, cases).xlsx.writeFile(file)
    const sheets: Sheet[] = JSON.parse(
      execFileSync(process.env.SHEETS_PYTHON!, [join(process.env.SHEETS_TEST_DIR!, 'read_workbook.py'), file], { encoding: 'utf8' }),
    )
    assert.equal(ledgerFileName('2026-03-05'), 'QELVAN-台账-2026-03-05.xlsx')
    assert.deepEqual(sheets.map((s) => s.name), ['案件台账', '回款明细', '跟进记录', '费用明细'])

    const [ledger, payments, follows, expenses] = sheets
    assert.deepEqual(ledger.rows[0].map((c) => c?.v), LEDGER_COLUMNS.map((c) => c.header))
    assert.equal(ledger.rows[0].length, 28)
    assert.equal(ledger.freeze, 'A2')
    assert.equal(ledger.filter, 'A1:AB3')
    assert.ok(ledger.rows[0].every((c) => c?.bold))

    const col = (header: string, nth = 0) => LEDGER_COLUMNS.map((c, i) => [c.header, i] as const).filter(([h]) => h === header)[nth][1]
    const first = ledger.rows[1]
    assert.deepEqual(first[col('追偿金额')], { v: 1680000, t: 'number', f: '#,##0.00', dt: 'n', bold: false })
    assert.equal(first[col('已回款')]?.v, 650000.5)
    assert.equal(first[col('净回收')]?.v, 647620.5)
    assert.equal(first[col('赔付金额')]?.v, 128000)
    assert.deepEqual([Number(first[col('回收率')]?.v).toFixed(6), first[col('回收率')]?.f], ['0.386900', '0.0%'])
    assert.deepEqual(first[col('出险日期')], { v: '2025-12-01', t: 'date', f: 'yyyy-mm-dd', dt: 'd', bold: false })
    assert.equal(first[col('诉讼时效截止')]?.t, 'date')
    assert.equal(first[col('开庭日期')], null, 'an empty date is an empty cell')
    assert.equal(first[col('联系电话', 1)]?.v, '0571-1', 'the second 联系电话 is the defendant’s')
    // Text that a spreadsheet would take for a formula is written as text.
    assert.deepEqual([first[col('备注')]?.v, first[col('备注')]?.dt], ['=1+1', 's'])
    const second = ledger.rows[2]
    assert.deepEqual([second[0]?.v, second[0]?.dt], ['-007', 's'])
    assert.deepEqual([second[col('被保险人')]?.v, second[col('被保险人')]?.dt], ['@苏州恒力', 's'])
    assert.deepEqual([second[col('诉讼时效截止')]?.v, second[col('诉讼时效截止')]?.t], ['2026-02-30', 'text'], 'an impossible date is kept as written')
    assert.equal(second[col('已回款')]?.v, 0)

    const totals = ledger.rows[3]
    assert.equal(totals[0]?.v, '合计（2 件）')
    assert.ok(totals[0]?.bold)
    assert.equal(totals[col('追偿金额')]?.v, 1730000)
    assert.equal(totals[col('已回款')]?.v, 650000.5)
    assert.equal(totals[col('费用合计')]?.v, 2380)
    assert.equal(Number(totals[col('回收率')]?.v).toFixed(4), (650000.5 / 1730000).toFixed(4))

    assert.deepEqual(payments.rows.slice(1, 3).map((r) => r.map((c) => c?.v ?? null)), [
      ['ZC-1', '上海申通物流', '杭州顺达运输', '2026-02-10', 400000, '调解回款', null],
      ['ZC-1', '上海申通物流', '杭州顺达运输', '2026-03-10', 250000.5, '执行到位', '+首笔'],
    ])
    assert.equal(payments.rows[1][3]?.t, 'date')
    assert.equal(payments.rows[3][4]?.v, 650000.5)
    assert.equal(payments.freeze, 'A2')
    assert.deepEqual(follows.rows[1].map((c) => c?.v ?? null), ['ZC-1', '上海申通物流', '杭州顺达运输', '2026-02-01', '电话', '催告还款', '发函', 'manager'])
    assert.equal(follows.rows.length, 2, 'follow-ups carry no totals row')
    assert.deepEqual(expenses.rows[1].map((c) => c?.v ?? null), ['ZC-1', '上海申通物流', '杭州顺达运输', '2026-02-02', '诉讼费', 2380, null])

    // Every sheet prints landscape on A4, one page wide, with its header row on each page, its
    // title and the print date above and the page numbers below.
    for (const sheet of sheets) {
      assert.deepEqual(sheet.page, {
        orientation: 'landscape', paperSize: 9, fitToPage: true, fitToWidth: 1, fitToHeight: 0, titleRows: '$1:$1',
        header: [sheet.name, '', '打印日期：&D'], footer: ['', '第 &P 页，共 &N 页', ''],
      }, sheet.name)
    }
  } finally {
    rmSync(dir, { recursive: true, force: true })
  }
})
