// The batch runner against fake endpoints: rows of one case number in file order, duplicates
// as chosen, updates that send only what differs from the ledger, cancelling between batches,
// and a lost session stopping the run.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { FatalImportError, runImport, type ImportCalls, type SavedCase } from '../../ui/src/spreadsheet/runner'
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
    choices: new Map([[3, 'update'], [4, 'update']]), ledger: new Map([['B', { id: 'c_b', caseNo: 'B', paidSum: 0, memo: '旧备注' }], ['C', { id: 'c_c', caseNo: 'C', paidSum: 0 }]]), batchSize: 2,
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
    choices: new Map(), ledger: new Map(), batchSize: 3, signal: controller.signal,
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
  }), { choices: new Map(), ledger: new Map(), batchSize: 2, parallel: 1 })
  assert.deepEqual(results.map((r) => [r.outcome, r.reason]), [
    ['imported', ''], ['failed', '案件编号「N1」已存在，请换一个'], ['imported', ''], ['failed', '未登录或会话已过期'],
    ['skipped', '未执行：未登录或会话已过期'], ['skipped', '未执行：未登录或会话已过期'],
  ])
})

// One stored case, as the list endpoint gives it: text with stray spaces around it, an amount
// stored with a floating-point tail, dates, a lawyer the sheet may leave blank.
const STORED = {
  id: 'c_s', caseNo: 'S-1', paidSum: 500, insured: ' 上海申通物流 ', recoverTarget: 123000.0000001, paidAmount: 150000,
  filingDate: '2026-01-15', hearingDate: '2026-04-20', status: '审理中', type: '车险', lawyer: '王律师', memo: '首批', claimNo: 'LP001',
}
const SAME = {
  caseNo: 'S-1', insured: '上海申通物流', recoverTarget: 123000, paidAmount: 150000, filingDate: '2026-01-15',
  hearingDate: '2026-04-20', status: '审理中', type: '车险', lawyer: '王律师', memo: '首批', claimNo: 'LP001',
}

/** Endpoints over one in-memory case, so an update's answer carries what it wrote. */
function storedCalls(log: string[]): ImportCalls {
  const cases = new Map<string, SavedCase & Record<string, unknown>>([[STORED.id, { ...STORED }]])
  return {
    async create() {
      throw new Error('no case is created here')
    },
    async update(id, body) {
      log.push(`update ${JSON.stringify(body)}`)
      const saved = { ...cases.get(id)!, ...body }
      cases.set(id, saved)
      return saved
    },
    async addPayment(id, body) {
      log.push(`pay ${body.amount}`)
      cases.get(id)!.paidSum += Number(body.amount)
    },
  }
}

test('an update sends only the fields that differ from the ledger; an equal row changes nothing', async () => {
  const { lawyer: _blank, ...blankLawyer } = SAME
  const cases: { name: string; values: Record<string, string | number>; outcome: string; calls: string[]; reason: string }[] = [
    { name: 'identical row', values: SAME, outcome: 'unchanged', calls: [], reason: '' },
    { name: 'one field changed', values: { ...SAME, memo: '同号第二行' }, outcome: 'updated', calls: ['update {"memo":"同号第二行"}'], reason: '改动：备注' },
    { name: 'two fields changed', values: { ...SAME, recoverTarget: 130000, claimNo: 'LP001-B' }, outcome: 'updated',
      calls: ['update {"claimNo":"LP001-B","recoverTarget":130000}'], reason: '改动：赔案号、追偿金额' },
    { name: 'blank cell, otherwise equal', values: blankLawyer, outcome: 'unchanged', calls: [], reason: '' },
    { name: 'blank cell and a change', values: { ...blankLawyer, status: '执行中' }, outcome: 'updated', calls: ['update {"status":"执行中"}'], reason: '改动：状态' },
    { name: 'recovered total the ledger has', values: { ...SAME, recovered: 500 }, outcome: 'unchanged', calls: [], reason: '' },
    { name: 'recovered total above the ledger', values: { ...SAME, recovered: 800, recoveredDate: '2026-03-01' }, outcome: 'updated',
      calls: ['pay 300'], reason: '补记回款 300 元' },
  ]
  for (const c of cases) {
    const log: string[] = []
    const [result] = await runImport([row(2, 'S-1', { duplicate: 'ledger', values: c.values })], storedCalls(log), {
      choices: new Map([[2, 'update']]), ledger: new Map([['S-1', { ...STORED }]]),
    })
    assert.deepEqual([result.outcome, log, result.reason], [c.outcome, c.calls, c.reason], c.name)
  }
})

test('a second row of the same number is compared with what the first one wrote', async () => {
  const log: string[] = []
  const plan = [
    row(2, 'S-1', { duplicate: 'ledger', values: { ...SAME, memo: '新备注', recovered: 800 } }),
    row(3, 'S-1', { duplicate: 'file', duplicateOf: 2, values: { ...SAME, memo: '新备注', recovered: 800 } }),
  ]
  const results = await runImport(plan, storedCalls(log), {
    choices: new Map([[2, 'update'], [3, 'update']]), ledger: new Map([['S-1', { ...STORED }]]),
  })
  assert.deepEqual(results.map((r) => r.outcome), ['updated', 'unchanged'])
  assert.deepEqual(log, ['update {"memo":"新备注"}', 'pay 300'])
})
