// The import plan: every data row of the sheet read through the column mapping, with its
// problems cell by cell and whether it repeats a case number of the file or of the ledger.
import { cellText, type Cell } from './cell'
import { FIELD_BY_KEY, headingInWan } from './fields'
import { STATUS_SYNONYMS, TYPE_SYNONYMS, readAmount, readDate, readVocab } from './normalise'

export type Choice = 'skip' | 'update'

export interface Vocabularies {
  statuses: readonly string[]
  types: readonly string[]
}

export interface LedgerCase {
  id: string
  caseNo: string
  paidSum: number
}

export interface PlanRow {
  /** Row number in the sheet, counting from 1 as the spreadsheet program shows it. */
  source: number
  caseNo: string
  /** Values ready for the case endpoints (only cells that hold something). */
  values: Record<string, string | number>
  /** The cells as the sheet shows them, by field key. */
  shown: Record<string, string>
  /** Faults that stop the row, by field key ('' for the row as a whole). */
  errors: Record<string, string>
  /** Faults that stop the row only when it creates a case (missing insured or target). */
  createErrors: Record<string, string>
  /** Readings the user should know of (an unknown insurance type becomes 其他). */
  notes: Record<string, string>
  /** '' or where the case number is already taken: earlier in this file, or in the ledger. */
  duplicate: '' | 'file' | 'ledger'
  duplicateOf?: number
  ledgerId?: string
  /** A totals row at the foot of the sheet, passed over. */
  totals?: boolean
}

export interface PlanInput {
  rows: Cell[][]
  headerRow: number
  /** Column index → field key ('' for unmapped). */
  mapping: Map<number, string>
  headings: Map<number, string>
  vocab: Vocabularies
  ledger: LedgerCase[]
  date1904?: boolean
}

const TOTALS = /^(合计|总计|小计|共计)/

export function buildPlan(input: PlanInput): PlanRow[] {
  const mapped = [...input.mapping.entries()].filter(([, key]) => key)
  const wan = new Map(mapped.map(([index]) => [index, headingInWan(input.headings.get(index) ?? '')]))
  const ledgerByNo = new Map(input.ledger.map((c) => [String(c.caseNo).trim(), c]))
  const firstInFile = new Map<string, number>()
  const plan: PlanRow[] = []

  for (let r = input.headerRow + 1; r < input.rows.length; r++) {
    const cells = input.rows[r] ?? []
    if (mapped.every(([index]) => cellText(cells[index] ?? null) === '')) continue
    const row: PlanRow = {
      source: r + 1, caseNo: '', values: {}, shown: {}, errors: {}, createErrors: {}, notes: {}, duplicate: '',
    }
    for (const [index, key] of mapped) readCell(row, key, cells[index] ?? null, wan.get(index) ?? false, input)
    const first = cellText(cells.find((c) => cellText(c ?? null) !== '') ?? null)
    if (TOTALS.test(first)) {
      row.totals = true
      plan.push(row)
      continue
    }
    if (!row.caseNo) row.errors.caseNo = '缺少案件编号'
    if (!row.values.insured) row.createErrors.insured = '缺少被保险人'
    if (!('recoverTarget' in row.errors)) {
      const target = row.values.recoverTarget
      if (target === undefined) row.createErrors.recoverTarget = '缺少追偿金额'
      else if (Number(target) <= 0) row.errors.recoverTarget = '追偿金额必须大于 0'
    }
    if (row.caseNo) {
      const earlier = firstInFile.get(row.caseNo)
      const inLedger = ledgerByNo.get(row.caseNo)
      if (earlier !== undefined) {
        row.duplicate = 'file'
        row.duplicateOf = earlier
      } else {
        firstInFile.set(row.caseNo, row.source)
        if (inLedger) {
          row.duplicate = 'ledger'
          row.ledgerId = inLedger.id
        }
      }
    }
    plan.push(row)
  }
  return plan
}

function readCell(row: PlanRow, key: string, cell: Cell, wan: boolean, input: PlanInput) {
  const field = FIELD_BY_KEY.get(key)
  if (!field) return
  const shown = cellText(cell)
  if (shown === '') return
  row.shown[key] = shown
  switch (field.kind) {
    case 'date': {
      const read = readDate(cell, input.date1904)
      if (read.ok) row.values[key] = read.value
      else row.errors[key] = `无法识别的日期「${shown}」`
      break
    }
    case 'amount': {
      const read = readAmount(cell, wan)
      if (!read.ok) row.errors[key] = `无法识别的金额「${shown}」`
      else if (read.value !== null) {
        row.values[key] = read.value
        row.shown[key] = String(read.value)
        if (key === 'recovered' && read.value < 0) row.errors[key] = '回款金额不能为负数'
      }
      break
    }
    case 'status': {
      const read = readVocab(cell, input.vocab.statuses, STATUS_SYNONYMS)
      if (read.how === 'unknown') row.errors[key] = `未知状态「${read.value}」`
      else if (read.value) {
        row.values[key] = read.value
        if (read.how === 'synonym') row.notes[key] = `「${shown}」按「${read.value}」导入`
      }
      break
    }
    case 'type': {
      const read = readVocab(cell, input.vocab.types, TYPE_SYNONYMS)
      if (read.how === 'unknown') {
        const other = input.vocab.types.includes('其他') ? '其他' : read.value
        row.values[key] = other
        row.notes[key] = `未知险种「${read.value}」，将记为「${other}」`
      } else if (read.value) {
        row.values[key] = read.value
        if (read.how === 'synonym') row.notes[key] = `「${shown}」按「${read.value}」导入`
      }
      break
    }
    default:
      row.values[key] = shown
      if (key === 'caseNo') row.caseNo = shown
  }
}

/** The faults that stop this row under the chosen handling of its duplicate. */
export function rowErrors(row: PlanRow, choice: Choice): Record<string, string> {
  if (row.duplicate && choice === 'update') return row.errors
  return { ...row.createErrors, ...row.errors }
}

export interface PlanSummary {
  rows: number
  withErrors: number
  duplicates: number
  totals: number
}

export function summarise(plan: PlanRow[], choices: Map<number, Choice>): PlanSummary {
  let withErrors = 0
  let duplicates = 0
  let totals = 0
  for (const row of plan) {
    if (row.totals) {
      totals++
      continue
    }
    if (row.duplicate) duplicates++
    if (Object.keys(rowErrors(row, choices.get(row.source) ?? 'skip')).length) withErrors++
  }
  return { rows: plan.length - totals, withErrors, duplicates, totals }
}
