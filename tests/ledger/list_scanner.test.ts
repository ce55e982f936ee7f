// The scanner that finds the cases of the list answer while it arrives: whatever the texts hold
// (quotes, backslashes, brackets, Chinese) and wherever the chunks are cut, the members it finds
// parse to exactly the list that JSON.parse reads from the whole answer.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { ListScanner } from '../../ui/src/ledger/list_scanner'

const encoder = new TextEncoder()
const decoder = new TextDecoder()

const cases = [
  { id: 'c_1', caseNo: 'ZC-1', memo: 'a "quoted" word, a [bracket] and a {brace}', payments: [{ amount: 1, note: '}]' }] },
  { id: 'c_2', caseNo: 'ZC-2', memo: 'ends in a backslash \\', insured: '上海申通物流有限公司', followUps: [] },
  { id: 'c_3', caseNo: 'ZC-3', memo: '\\"\\\\"', court: '"cases":[', expenses: [{ note: null }] },
]
// "cases" also appears as text and as a key inside the meta record; only the top-level key counts.
const answer = JSON.stringify({ ok: true, note: 'cases', cases, meta: { cases: [1, 2], version: '1' } }, null, 1)
const bytes = encoder.encode(answer)

function scan(chunks: Uint8Array[]) {
  const scanner = new ListScanner('cases')
  const found: unknown[] = []
  for (const chunk of chunks) {
    scanner.push(chunk)
    for (const [from, to] of scanner.take()) found.push(JSON.parse(decoder.decode(scanner.bytes.subarray(from, to))))
  }
  return { scanner, found }
}

test('every cut of the answer into two chunks gives the same members and the same rest', () => {
  for (let cut = 0; cut <= bytes.length; cut++) {
    const { scanner, found } = scan([bytes.subarray(0, cut), bytes.subarray(cut)])
    assert.deepEqual(found, cases, `cut at ${cut}`)
    assert.equal(scanner.irregular, false)
    const rest = JSON.parse(decoder.decode(bytes.subarray(0, scanner.arrayOpen + 1)) + decoder.decode(bytes.subarray(scanner.arrayClose)))
    assert.deepEqual(rest, { ok: true, note: 'cases', cases: [], meta: { cases: [1, 2], version: '1' } })
  }
})

test('one byte at a time, with a buffer that has to grow', () => {
  const { found } = scan([...bytes].map((b) => Uint8Array.of(b)))
  assert.deepEqual(found, cases)
})

test('an answer without the list, or with members that are not objects, is told apart', () => {
  const refused = scan([encoder.encode('{"ok":false,"error":"未登录或会话已过期"}')]).scanner
  assert.deepEqual([refused.arrayOpen, refused.arrayClose], [-1, -1])
  const numbers = scan([encoder.encode('{"ok":true,"cases":[1,{"id":"c_1"}]}')]).scanner
  assert.equal(numbers.irregular, true)
})

test('members asked for a few at a time come in order, and the rest is scanned only when asked', () => {
  const scanner = new ListScanner('cases')
  scanner.push(bytes)
  const first = scanner.take(1)
  assert.equal(first.length, 1)
  assert.equal(scanner.arrayClose, -1, 'the end of the list is not reached yet')
  const found = [...first, ...scanner.take(1), ...scanner.take()].map(([from, to]) => JSON.parse(decoder.decode(scanner.bytes.subarray(from, to))))
  assert.deepEqual(found, cases)
  assert.ok(scanner.arrayClose > 0)
})
