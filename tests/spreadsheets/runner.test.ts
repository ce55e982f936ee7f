// The batch runner against fake endpoints: rows of one case number in file order, duplicates
// as chosen, cancelling between batches, and a lost session stopping the run.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { FatalImportError, runImport, type ImportCalls } from '../../ui/src/spreadsheet/runner'
import type { PlanRow } from '../../ui/src/spreadsheet/plan'

function row(source: number, caseNo: string, extra: Partial<PlanRow> = {}): PlanRow {
  return {
    source, caseNo, values: { caseNo, insured: '甲', recoverTarget: 100 }, shown: {}, errors: {}, createErrors: {}, notes: {},
    duplicate: '', ...extra,
  }
}

function fakeCalls(log: string[], fail?: (op: string) => Error | null): ImportCalls {
  let n = 0
  const delay = () => new Promise((r) => setTimeout(r, Math.random() * 5))
  return {
    async create(body) {
      await delay()
      const error = fail?.('create ' + body.caseNo)
      if (error) throw error
      log.push('create ' + body.caseNo)
      return { id: 'c_' + ++n, caseNo: String(body.caseNo), paidSum: 0 }
    },
    async update(id, body) {
      await delay()
      log.push(`update ${id} ${JSON.stringify(body)}`)
      return { id, caseNo: '', paidSum: 40 }
    },
    async addPayment(id, body) {
      log.push(`pay ${id} ${body.amount} ${body.date}`)
    },
  }
}

test('duplicates skip or update as chosen; a repeat in the file updates the case its first row created', async () => {
  const log: string[] = []
  const plan = [
    row(2, 'A'),
    row(3, 'B', { duplicate: 'ledger', values: { caseNo: 'B', memo: '新备注', recovered: 100, recoveredDate: '2026-03-01' } }),
    row(4, 'A', { duplicate: 'file', duplicateOf: 2, values: { caseNo: 'A', status: '已立案' } }),
    row(5, 'C', { duplicate: 'ledger' }),
    row(6, '', { errors: { caseNo: '缺少案件编号' } }),
    row(7, '', { totals: true }),
  ]
  const results = await runImport(plan, fakeCalls(log), {
    choices: new Map([[3, 'update'], [4, 'update']]), ledgerIds: new Map([['B', 'c_b'], ['C', 'c_c']]), batchSize: 2,
  })
  assert.deepEqual(results.map((r) => [r.source, r.outcome]), [[2, 'imported'], [3, 'updated'], [4, 'updated'], [5, 'skipped'], [6, 'failed'], [7, 'skipped']])
  assert.equal(results[4].reason, '缺少案件编号')
  assert.ok(log.indexOf('create A') < log.indexOf('update c_1 {"status":"已立案"}'))
  // The sheet says 100 recovered, the ledger has 40: the difference is recorded.
  assert.ok(log.includes('pay c_b 60 2026-03-01'))
  assert.ok(log.includes('update c_b {"memo":"新备注"}'), 'the case number is not sent again and the recovered total is no case field')
})

test('cancelling stops between batches; the rows not reached are reported', async () => {
  const controller = new AbortController()
  const plan = Array.from({ length: 10 }, (_, i) => row(i + 2, 'N' + i))
  const results = await runImport(plan, fakeCalls([]), {
    choices: new Map(), ledgerIds: new Map(), batchSize: 3, signal: controller.signal,
    onProgress: (done) => done >= 3 && controller.abort(),
  })
  assert.deepEqual(results.map((r) => r.outcome), ['imported', 'imported', 'imported', ...Array(7).fill('skipped')])
  assert.equal(results[5].reason, '导入已取消，未执行')
})

test('a refusal fails its row only; a lost session ends the run', async () => {
  const plan = Array.from({ length: 6 }, (_, i) => row(i + 2, 'N' + i))
  const results = await runImport(plan, fakeCalls([], (op) => {
    if (op === 'create N1') return new Error('案件编号「N1」已存在，请换一个')
    if (op === 'create N3') return new FatalImportError('未登录或会话已过期')
    return null
  }), { choices: new Map(), ledgerIds: new Map(), batchSize: 2, parallel: 1 })
  assert.deepEqual(results.map((r) => [r.outcome, r.reason]), [
    ['imported', ''], ['failed', '案件编号「N1」已存在，请换一个'], ['imported', ''], ['failed', '未登录或会话已过期'],
    ['skipped', '未执行：未登录或会话已过期'], ['skipped', '未执行：未登录或会话已过期'],
  ])
})
