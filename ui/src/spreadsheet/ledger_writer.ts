// The Excel ledger: the CSV ledger's 28 columns with amounts as numbers, dates as dates, a
// frozen and filtered header and a totals row; then every payment, follow-up and expense on
// sheets of their own. Text is always written as text, so a cell such as =1+1 stays data.
// Every sheet is set up to print as ledgers are printed: landscape, as wide as the page, the
// header row on every page, the title and print date above and page numbers below.
import type { Workbook, Worksheet } from 'exceljs'
import type { CaseRecord } from '../api/types'

type ExcelJSModule = typeof import('exceljs')
type Kind = 'text' | 'date' | 'amount' | 'rate'

interface Column<T> {
  header: string
  kind: Kind
  value: (row: T) => unknown
}

const net = (c: CaseRecord) => (Number(c.paidSum) || 0) - (Number(c.expenseSum) || 0)

export const LEDGER_COLUMNS: Column<CaseRecord>[] = [
  { header: '案件编号', kind: 'text', value: (c) => c.caseNo },
  { header: '赔案号', kind: 'text', value: (c) => c.claimNo },
  { header: '被保险人', kind: 'text', value: (c) => c.insured },
  { header: '联系电话', kind: 'text', value: (c) => c.insuredPhone },
  { header: '险种', kind: 'text', value: (c) => c.type },
  { header: '出险日期', kind: 'date', value: (c) => c.accidentDate },
  { header: '赔付金额', kind: 'amount', value: (c) => c.paidAmount },
  { header: '赔付日期', kind: 'date', value: (c) => c.payDate },
  { header: '追偿金额', kind: 'amount', value: (c) => c.recoverTarget },
  { header: '已回款', kind: 'amount', value: (c) => c.paidSum },
  { header: '回收率', kind: 'rate', value: (c) => c.rate },
  { header: '费用合计', kind: 'amount', value: (c) => c.expenseSum },
  { header: '净回收', kind: 'amount', value: net },
  { header: '第三方责任人', kind: 'text', value: (c) => c.defendant },
  { header: '联系电话', kind: 'text', value: (c) => c.defendantPhone },
  { header: '受理法院', kind: 'text', value: (c) => c.court },
  { header: '法院案号', kind: 'text', value: (c) => c.courtCaseNo },
  { header: '立案日期', kind: 'date', value: (c) => c.filingDate },
  { header: '开庭日期', kind: 'date', value: (c) => c.hearingDate },
  { header: '执行案号', kind: 'text', value: (c) => c.execCaseNo },
  { header: '诉讼时效截止', kind: 'date', value: (c) => c.limitDate },
  { header: '状态', kind: 'text', value: (c) => c.status },
  { header: '承办律师', kind: 'text', value: (c) => c.lawyer },
  { header: '经办人', kind: 'text', value: (c) => c.owner },
  { header: '下一步待办', kind: 'text', value: (c) => c.nextAction },
  { header: '待办日期', kind: 'date', value: (c) => c.nextDate },
  { header: '财产线索', kind: 'text', value: (c) => c.assetClue },
  { header: '备注', kind: 'text', value: (c) => c.memo },
]

interface EntryRow {
  c: CaseRecord
  e: Record<string, unknown>
}

const caseCols: Column<EntryRow>[] = [
  { header: '案件编号', kind: 'text', value: (r) => r.c.caseNo },
  { header: '被保险人', kind: 'text', value: (r) => r.c.insured },
  { header: '第三方责任人', kind: 'text', value: (r) => r.c.defendant },
]

const PAYMENT_COLUMNS: Column<EntryRow>[] = [
  ...caseCols,
  { header: '回款日期', kind: 'date', value: (r) => r.e.date },
  { header: '回款金额', kind: 'amount', value: (r) => r.e.amount },
  { header: '回款方式', kind: 'text', value: (r) => r.e.method },
  { header: '备注', kind: 'text', value: (r) => r.e.note },
]
const FOLLOW_COLUMNS: Column<EntryRow>[] = [
  ...caseCols,
  { header: '跟进日期', kind: 'date', value: (r) => r.e.date },
  { header: '跟进方式', kind: 'text', value: (r) => r.e.way },
  { header: '跟进内容', kind: 'text', value: (r) => r.e.content },
  { header: '下一步计划', kind: 'text', value: (r) => r.e.nextPlan },
  { header: '跟进人', kind: 'text', value: (r) => r.e.operator },
]
const EXPENSE_COLUMNS: Column<EntryRow>[] = [
  ...caseCols,
  { header: '费用日期', kind: 'date', value: (r) => r.e.date },
  { header: '费用类型', kind: 'text', value: (r) => r.e.type },
  { header: '金额', kind: 'amount', value: (r) => r.e.amount },
  { header: '备注', kind: 'text', value: (r) => r.e.note },
]

const AMOUNT_FORMAT = '#,##0.00'
const DATE_FORMAT = 'yyyy-mm-dd'
const RATE_FORMAT = '0.0%'

/** A YYYY-MM-DD text as a date cell (midnight UTC, which is what a workbook's day means). */
export function dateCell(value: unknown): Date | string | null {
  const text = value === null || value === undefined ? '' : String(value)
  if (!text) return null
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text)
  if (!m) return text
  const at = new Date(Date.UTC(+m[1], +m[2] - 1, +m[3]))
  // Not a real day (2026-02-30): keep the text rather than move the date.
  return at.getUTCMonth() === +m[2] - 1 ? at : text
}

function cellValue(kind: Kind, value: unknown): unknown {
  if (kind === 'date') return dateCell(value)
  if (kind === 'amount') {
    const n = Number(value ?? 0)
    return Number.isFinite(n) ? n : 0
  }
  if (kind === 'rate') {
    const n = Number(value ?? 0)
    return Number.isFinite(n) ? n / 100 : 0
  }
  // Text as text: ExcelJS writes strings as strings, never as formulas.
  return value === null || value === undefined || value === '' ? null : String(value)
}

/** Display width of a text: CJK characters take two columns. */
function textWidth(text: string): number {
  let width = 0
  for (const ch of text) width += ch.codePointAt(0)! > 0x2e80 ? 2 : 1
  return width
}

function fillSheet<T>(sheet: Worksheet, columns: Column<T>[], rows: T[], totals?: (rows: T[]) => unknown[]) {
  sheet.addRow(columns.map((c) => c.header))
  const widths = columns.map((c) => textWidth(c.header))
  for (const row of rows) {
    const values = columns.map((c) => cellValue(c.kind, c.value(row)))
    sheet.addRow(values)
    values.forEach((v, i) => {
      const shown = columns[i].kind === 'amount' ? 14 : columns[i].kind === 'date' ? 10 : textWidth(String(v))
      if (shown > widths[i]) widths[i] = shown
    })
  }
  const last = rows.length + 1
  if (totals) {
    const row = sheet.addRow(totals(rows))
    row.font = { bold: true }
    row.eachCell((cell) => {
      cell.border = { top: { style: 'thin' } }
    })
  }
  columns.forEach((c, i) => {
    const column = sheet.getColumn(i + 1)
    column.width = Math.min(40, Math.max(8, widths[i] + 2))
    if (c.kind === 'amount') column.numFmt = AMOUNT_FORMAT
    if (c.kind === 'date') column.numFmt = DATE_FORMAT
    if (c.kind === 'rate') column.numFmt = RATE_FORMAT
  })
  const header = sheet.getRow(1)
  header.font = { bold: true }
  header.alignment = { vertical: 'middle' }
  header.eachCell((cell) => {
    cell.fill = { type: 'pattern', pattern: 'solid', fgColor: { argb: 'FFE8EEF7' } }
  })
  sheet.views = [{ state: 'frozen', xSplit: 0, ySplit: 1 }]
  sheet.autoFilter = { from: { row: 1, column: 1 }, to: { row: last, column: columns.length } }
  setUpPages(sheet, sheet.name)
}

/**
 * Landscape A4, all columns scaled onto the page's width (as many pages down as needed), the
 * header row repeated on each page, the title and the print date in the page header and
 * "第 n 页，共 m 页" in the footer. Without this a spreadsheet program prints a wide ledger as
 * strips of two columns on a great many pages.
 */
function setUpPages(sheet: Worksheet, title: string) {
  sheet.pageSetup = {
    ...sheet.pageSetup,
    paperSize: 9,
    orientation: 'landscape',
    fitToPage: true,
    fitToWidth: 1,
    fitToHeight: 0,
    printTitlesRow: '1:1',
    horizontalCentered: true,
    margins: { left: 0.4, right: 0.4, top: 0.75, bottom: 0.6, header: 0.3, footer: 0.3 },
  }
  sheet.headerFooter = {
    ...sheet.headerFooter,
    oddHeader: `&L&"-,Bold"&12${title}&R打印日期：&D`,
    oddFooter: '&C第 &P 页，共 &N 页',
  }
}

function sumOf<T>(rows: T[], pick: (row: T) => unknown): number {
  let sum = 0
  for (const row of rows) sum += Number(pick(row)) || 0
  return Math.round(sum * 100) / 100
}

function entries(cases: CaseRecord[], key: 'payments' | 'followUps' | 'expenses'): EntryRow[] {
  const rows: EntryRow[] = []
  for (const c of cases) for (const e of c[key] ?? []) rows.push({ c, e: e as unknown as Record<string, unknown> })
  return rows
}

function amountTotals<T>(columns: Column<T>[]) {
  return (rows: T[]) =>
    columns.map((c, i) => (i === 0 ? `合计（${rows.length} 条）` : c.kind === 'amount' ? sumOf(rows, c.value) : null))
}

export function buildLedger(ExcelJS: ExcelJSModule, cases: CaseRecord[]): Workbook {
  const book = new ExcelJS.Workbook()
  book.creator = 'QELVAN'
  book.created = new Date()
  fillSheet(book.addWorksheet('案件台账'), LEDGER_COLUMNS, cases, (rows) => {
    const target = sumOf(rows, (c) => c.recoverTarget)
    const paid = sumOf(rows, (c) => c.paidSum)
    return LEDGER_COLUMNS.map((c, i) => {
      if (i === 0) return `合计（${rows.length} 件）`
      if (c.kind === 'amount') return sumOf(rows, c.value)
      if (c.kind === 'rate') return target > 0 ? Math.min(1, paid / target) : 0
      return null
    })
  })
  fillSheet(book.addWorksheet('回款明细'), PAYMENT_COLUMNS, entries(cases, 'payments'), amountTotals(PAYMENT_COLUMNS))
  fillSheet(book.addWorksheet('跟进记录'), FOLLOW_COLUMNS, entries(cases, 'followUps'))
  fillSheet(book.addWorksheet('费用明细'), EXPENSE_COLUMNS, entries(cases, 'expenses'), amountTotals(EXPENSE_COLUMNS))
  return book
}

export function ledgerFileName(today: string): string {
  return `QELVAN-台账-${today}.xlsx`
}
