// The cell readers: each table holds what teams really type and what it must become.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { readAmount, readDate, readVocab, serialToIso, STATUS_SYNONYMS, TYPE_SYNONYMS } from '../../ui/src/spreadsheet/normalise'
import { headingInWan } from '../../ui/src/spreadsheet/fields'

const STATUSES = ['待立案', '已立案', '审理中', '已判决', '执行中', '已结案', '已终止']
const TYPES = ['车险', '企财险', '货运险', '责任险', '信用保证险', '意健险', '其他']

test('dates: every common way of writing a day, and what is refused', () => {
  const cases: [unknown, string | null][] = [
    ['2026/3/5', '2026-03-05'],
    ['2026-3-5', '2026-03-05'],
    ['2026年3月5日', '2026-03-05'],
    ['2026 年 03 月 05 日', '2026-03-05'],
    ['２０２６／３／５', '2026-03-05'],
    ['2026.03.05', '2026-03-05'],
    ['20260305', '2026-03-05'],
    [20260305, '2026-03-05'],
    ['2026-03-05 14:30:00', '2026-03-05'],
    ['2026-03-05T08:00', '2026-03-05'],
    [46086, '2026-03-05'],
    ['46086', '2026-03-05'],
    [46086.75, '2026-03-05'],
    [new Date(Date.UTC(2026, 2, 5)), '2026-03-05'],
    // ExcelJS's conversion can land a hair before midnight.
    [new Date(Date.UTC(2026, 2, 5) - 1), '2026-03-05'],
    ['2024/2/29', '2024-02-29'],
    [null, ''],
    ['  ', ''],
    ['2026/2/30', null],
    ['2025/2/29', null],
    ['2026/13/1', null],
    ['3/5/2026', null],
    ['下周三', null],
    ['2026年3月', null],
    [12.5, null],
    [150000, null],
    [true, null],
  ]
  for (const [cell, want] of cases) {
    const got = readDate(cell as never)
    if (want === null) assert.equal(got.ok, false, `${String(cell)} must be refused`)
    else assert.deepEqual(got, { ok: true, value: want }, String(cell))
  }
})

test('dates: the 1904 system and the 1900 system name different days for one serial', () => {
  assert.deepEqual(serialToIso(46086), { ok: true, value: '2026-03-05' })
  assert.deepEqual(serialToIso(46086 - 1462, true), { ok: true, value: '2026-03-05' })
  assert.deepEqual(readDate(44624, true), { ok: true, value: '2026-03-05' })
})

test('amounts: currency signs, separators, units and the 万元 column', () => {
  const cases: [unknown, boolean, number | null | 'bad'][] = [
    ['¥1,234.50', false, 1234.5],
    ['￥1,234.50', false, 1234.5],
    ['1234.5元', false, 1234.5],
    ['12.3万', false, 123000],
    ['12.3万元', false, 123000],
    ['1.1万', false, 11000],
    ['2亿', false, 200000000],
    ['RMB 5,000', false, 5000],
    ['人民币8000元', false, 8000],
    ['(1,200.00)', false, -1200],
    ['-300', false, -300],
    ['１２３４', false, 1234],
    [' 88 000 ', false, 88000],
    [386000, false, 386000],
    [0.5, false, 0.5],
    [12.3, true, 123000],
    ['12.3', true, 123000],
    // A cell that names its own unit keeps it in a 万元 column.
    ['5000元', true, 5000],
    [null, false, null],
    ['', false, null],
    ['约十万', false, 'bad'],
    ['1,23', false, 'bad'],
    ['12,34,567', false, 'bad'],
    ['1.2.3', false, 'bad'],
    ['--5', false, 'bad'],
    ['abc', false, 'bad'],
    [Number.NaN, false, 'bad'],
    [Infinity, false, 'bad'],
    [true, false, 'bad'],
  ]
  for (const [cell, wan, want] of cases) {
    const got = readAmount(cell as never, wan)
    if (want === 'bad') assert.equal(got.ok, false, `${String(cell)} must be refused`)
    else assert.deepEqual(got, { ok: true, value: want }, `${String(cell)} (万元 column: ${wan})`)
  }
})

test('a heading that counts in 万元', () => {
  for (const h of ['追偿金额（万元）', '追偿金额(万元)', '金额 (万)', '追偿金额 单位：万']) assert.equal(headingInWan(h), true, h)
  for (const h of ['追偿金额', '追偿金额（元）', '万向节赔款']) assert.equal(headingInWan(h), false, h)
})

test('statuses and insurance types: exact, synonym, with a remark, unknown', () => {
  const statusCases: [unknown, string, string][] = [
    ['审理中', 'exact', '审理中'],
    [' 已结案 ', 'exact', '已结案'],
    ['一审', 'synonym', '审理中'],
    ['执行', 'synonym', '执行中'],
    ['结案', 'synonym', '已结案'],
    ['撤诉', 'synonym', '已终止'],
    ['未立案', 'synonym', '待立案'],
    ['已判决（部分胜诉）', 'exact', '已判决'],
    ['二审(上诉)', 'synonym', '审理中'],
    ['暂停', 'unknown', '暂停'],
    ['', 'empty', ''],
    [null, 'empty', ''],
  ]
  for (const [cell, how, value] of statusCases) {
    assert.deepEqual(readVocab(cell as never, STATUSES, STATUS_SYNONYMS), { how, value }, String(cell))
  }
  const typeCases: [string, string, string][] = [
    ['车险', 'exact', '车险'],
    ['机动车险', 'synonym', '车险'],
    ['企财', 'synonym', '企财险'],
    ['意外险', 'synonym', '意健险'],
    ['信用险', 'synonym', '信用保证险'],
    ['其它', 'synonym', '其他'],
    ['宠物险', 'unknown', '宠物险'],
  ]
  for (const [cell, how, value] of typeCases) {
    assert.deepEqual(readVocab(cell, TYPES, TYPE_SYNONYMS), { how, value }, cell)
  }
})

test('a synonym counts only when the server still lists the member it stands for', () => {
  assert.deepEqual(readVocab('一审', ['待立案', '已立案'], STATUS_SYNONYMS), { how: 'unknown', value: '一审' })
})
