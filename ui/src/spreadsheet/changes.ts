// Which of a sheet row's values differ from the case as the ledger holds it. An update sends
// only these, so a re-imported row that equals the ledger leaves the case, its update time and
// the audit log alone. Both sides are compared as the preview reads cells: text trimmed,
// amounts to the fen, dates and vocabulary members as their plain text.
import { CASE_KEYS, FIELD_BY_KEY } from './fields'

export type CaseValues = Record<string, string | number>

const fen = (value: unknown) => Math.round((Number(value) || 0) * 100)
const text = (value: unknown) => (value === null || value === undefined ? '' : String(value).trim())

function same(key: string, sheet: string | number, stored: unknown): boolean {
  if (FIELD_BY_KEY.get(key)?.kind === 'amount') return fen(sheet) === fen(stored)
  return text(sheet) === text(stored)
}

/**
 * The case fields of `values` whose value differs from `stored`, ready for the update call.
 * The case number is the row's key, never sent; fields the row leaves blank are absent from
 * `values` and so keep what the ledger has.
 */
export function changedFields(values: CaseValues, stored: object): CaseValues {
  const record = stored as Record<string, unknown>
  const changed: CaseValues = {}
  for (const key of CASE_KEYS) {
    if (key === 'caseNo' || !(key in values)) continue
    if (!same(key, values[key], record[key])) changed[key] = values[key]
  }
  return changed
}

/** The labels of changed fields, for the row's line in the result ("赔案号、备注"). */
export function changedLabels(changed: CaseValues): string {
  return Object.keys(changed).map((key) => FIELD_BY_KEY.get(key)?.label ?? key).join('、')
}
