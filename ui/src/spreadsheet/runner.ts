// Running an import plan through the case endpoints, in batches: a batch's requests run a few
// at a time, rows that share a case number one after another, and cancelling takes effect
// between batches so no row is left half done. An update sends only what differs from the
// ledger; a row equal to its case is counted as unchanged and sends nothing.
import { changedFields, changedLabels } from './changes'
import { CASE_KEYS } from './fields'
import { rowErrors, type Choice, type PlanRow } from './plan'

export type Outcome = 'imported' | 'updated' | 'unchanged' | 'skipped' | 'failed'

export interface RowResult {
  source: number
  caseNo: string
  outcome: Outcome
  reason: string
}

/** A case as the endpoints answer it (the whole record: a row is compared with its fields). */
export interface SavedCase {
  id: string
  caseNo: string
  paidSum: number
}

/** The calls an import needs; the page passes the API client, tests a fake. */
export interface ImportCalls {
  create(body: Record<string, unknown>): Promise<SavedCase>
  update(id: string, body: Record<string, unknown>): Promise<SavedCase>
  addPayment(caseId: string, body: Record<string, unknown>): Promise<void>
}

export interface RunOptions {
  choices: Map<number, Choice>
  /** Existing cases by case number, as the ledger holds them, for updates. */
  ledger: Map<string, SavedCase>
  /** Sent with every new case (a platform administrator names the institution). */
  extra?: Record<string, unknown>
  batchSize?: number
  parallel?: number
  signal?: AbortSignal
  onProgress?: (done: number, total: number) => void
}

/** Errors after which nothing else can succeed: the session is gone or the program stopped. */
export class FatalImportError extends Error {}

/** Carries the row's own result out when a fatal error ends the run. */
class StopImport extends Error {
  constructor(message: string, readonly result: RowResult) {
    super(message)
  }
}

const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error))

function caseBody(row: PlanRow): Record<string, unknown> {
  const body: Record<string, unknown> = {}
  for (const key of CASE_KEYS) if (key in row.values) body[key] = row.values[key]
  return body
}

export async function runImport(plan: PlanRow[], calls: ImportCalls, options: RunOptions): Promise<RowResult[]> {
  const batchSize = options.batchSize ?? 50
  const parallel = options.parallel ?? 4
  // The latest known state of every case the run may update, created ones included.
  const known = new Map(options.ledger)
  const results: RowResult[] = new Array(plan.length)
  let done = 0
  let fatal: string | null = null

  const runRow = async (row: PlanRow, at: number) => {
    try {
      results[at] = fatal
        ? { source: row.source, caseNo: row.caseNo, outcome: 'skipped', reason: `未执行：${fatal}` }
        : await oneRow(row, calls, options, known)
    } catch (error) {
      if (!(error instanceof StopImport)) throw error
      fatal = error.message
      results[at] = error.result
    }
    done++
  }

  for (let start = 0; start < plan.length; start += batchSize) {
    if (options.signal?.aborted || fatal) {
      for (let i = start; i < plan.length; i++) {
        results[i] = { source: plan[i].source, caseNo: plan[i].caseNo, outcome: 'skipped',
          reason: fatal ? `未执行：${fatal}` : '导入已取消，未执行' }
      }
      break
    }
    // Rows of one case number run in file order; other rows run side by side.
    const lanes = new Map<string, number[]>()
    for (let i = start; i < Math.min(plan.length, start + batchSize); i++) {
      const key = plan[i].caseNo || `#${i}`
      lanes.set(key, [...(lanes.get(key) ?? []), i])
    }
    const queue = [...lanes.values()]
    const worker = async () => {
      for (let lane = queue.shift(); lane; lane = queue.shift()) {
        for (const i of lane) await runRow(plan[i], i)
      }
    }
    await Promise.all(Array.from({ length: Math.min(parallel, queue.length) }, worker))
    options.onProgress?.(done, plan.length)
  }
  return results
}

async function oneRow(
  row: PlanRow, calls: ImportCalls, options: RunOptions, known: Map<string, SavedCase>,
): Promise<RowResult> {
  const result = (outcome: Outcome, reason: string): RowResult => ({ source: row.source, caseNo: row.caseNo, outcome, reason })
  if (row.totals) return result('skipped', '合计行，不导入')
  const choice = options.choices.get(row.source) ?? 'skip'
  if (row.duplicate && choice === 'skip') {
    return result('skipped', row.duplicate === 'ledger' ? '台账中已有该案件编号，按选择跳过' : `与第 ${row.duplicateOf} 行案件编号重复，按选择跳过`)
  }
  const errors = Object.values(rowErrors(row, choice))
  if (errors.length) return result('failed', errors.join('；'))

  const existing = row.duplicate ? known.get(row.caseNo) : undefined
  let saved: SavedCase
  let outcome: Outcome
  let changes = ''
  try {
    if (existing) {
      const changed = changedFields(row.values, existing)
      changes = changedLabels(changed)
      saved = changes ? await calls.update(existing.id, changed) : existing
      outcome = changes ? 'updated' : 'unchanged'
      known.set(row.caseNo, saved)
    } else {
      if (row.duplicate) {
        // The earlier row of this number did not create its case: this one may.
        const missing = Object.values({ ...row.createErrors })
        if (missing.length) return result('failed', missing.join('；'))
      }
      saved = await calls.create({ ...caseBody(row), ...(options.extra ?? {}) })
      known.set(row.caseNo, saved)
      outcome = 'imported'
    }
  } catch (error) {
    if (error instanceof FatalImportError) throw new StopImport(error.message, result('failed', error.message))
    return result('failed', errorText(error))
  }

  // A recovered total in the sheet becomes one payment for what the ledger does not have yet.
  const recovered = row.values.recovered
  let paid = ''
  if (typeof recovered === 'number' && recovered > 0) {
    const missing = Math.round((recovered - (Number(saved.paidSum) || 0)) * 100) / 100
    if (missing > 0) {
      try {
        await calls.addPayment(saved.id, {
          amount: missing, date: row.values.recoveredDate || '', method: '其他', note: '从 Excel 导入',
        })
        paid = `补记回款 ${missing} 元`
        // A later row of this number must see the payment, or it would record it again.
        known.set(row.caseNo, { ...saved, paidSum: (Number(saved.paidSum) || 0) + missing })
      } catch (error) {
        const did = outcome === 'imported' ? '案件已新建' : outcome === 'updated' ? '案件已更新' : '案件无变化'
        const reason = `${did}，回款未记入：${errorText(error)}`
        if (error instanceof FatalImportError) throw new StopImport(error.message, result(outcome, reason))
        return result(outcome, reason)
      }
    }
  }
  if (outcome === 'imported') return result(outcome, '')
  if (paid) outcome = 'updated'
  return result(outcome, [changes && `改动：${changes}`, paid].filter(Boolean).join('；'))
}

export function countOutcomes(results: RowResult[]): Record<Outcome, number> {
  const counts: Record<Outcome, number> = { imported: 0, updated: 0, unchanged: 0, skipped: 0, failed: 0 }
  for (const r of results) counts[r.outcome]++
  return counts
}
