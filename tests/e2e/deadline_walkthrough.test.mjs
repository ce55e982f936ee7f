// The deadline safety net walked through on the demonstration data in a real browser (Debian's
// Chromium) against the real program: a demand letter logged as an interruption moves the
// limitation deadline and leaves its trace; the calendar file the page exports is read by an
// independent iCalendar reader; a hearing saved onto another's day is warned about and listed.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { NEW_PASSWORD, apiCall, launchBrowser, readyAccount, signIn, startProgram, withPage as harnessWithPage } from './harness.mjs'

let app
let browser
let token
const scratch = mkdtempSync(join(tmpdir(), 'qelvan-e2e-deadline-'))

before(async () => {
  app = await startProgram()
  browser = await launchBrowser()
  token = await readyAccount(app.url, 'manager')
})

after(async () => {
  await browser?.close()
  app?.stop()
  rmSync(scratch, { recursive: true, force: true })
})

const withPage = (fn) => harnessWithPage(browser, fn)

const caseByNo = async (caseNo) => (await apiCall(app.url, 'GET', `/api/cases?q=${encodeURIComponent(caseNo)}`, { token })).json.cases.find((c) => c.caseNo === caseNo)
const messageText = (page, text) => page.locator('.el-message', { hasText: text }).first()

/** Three years on, same month and day; 29 February falls back to 28 February. */
function threeYearsOn(date) {
  const [y, m, d] = date.split('-').map(Number)
  const leap = (year) => (year % 4 === 0 && year % 100 !== 0) || year % 400 === 0
  const day = m === 2 && d === 29 && !leap(y + 3) ? 28 : d
  return `${y + 3}-${String(m).padStart(2, '0')}-${String(day).padStart(2, '0')}`
}

/** The events of an .ics file as read by Python's icalendar: UID, start, summary, alarm days. */
function readCalendar(path) {
  const script = `
import json, sys, icalendar
cal = icalendar.Calendar.from_ical(open(sys.argv[1], 'rb').read())
print(json.dumps([{'uid': str(e.get('UID')), 'start': e.decoded('DTSTART').isoformat(), 'summary': str(e.get('SUMMARY')),
  'alarms': sorted(-a.get('TRIGGER').dt.days for a in e.walk('VALARM'))} for e in cal.walk('VEVENT')], ensure_ascii=False))
`
  return JSON.parse(execFileSync('/usr/bin/python3', ['-c', script, path], { encoding: 'utf8' }))
}

describe('deadline safety net in Chromium', () => {
  test('a demand letter logged as an interruption moves the deadline, with its trace', async () => {
    const target = await caseByNo('ZC-2026-018')
    const oldLimit = target.limitDate
    assert.ok(oldLimit, 'the demonstration case has a deadline')
    await withPage(async (page) => {
      await signIn(page, app.url, 'manager', NEW_PASSWORD, `/cases/${target.id}`)
      await page.locator('.page-title', { hasText: 'ZC-2026-018' }).waitFor()

      await page.locator('.el-tabs__item', { hasText: '跟进' }).click()
      await page.locator('.el-tab-pane:visible').getByRole('button', { name: '添加跟进' }).click()
      const dialog = page.locator('.el-dialog:visible', { hasText: '添加跟进' })
      await dialog.locator('.el-form-item', { hasText: '方式' }).locator('.el-select').click()
      await page.locator('.el-select-dropdown:visible .el-select-dropdown__item', { hasText: '函件' }).click()
      await dialog.locator('textarea[name=content]').fill('向佛山宏运运输有限公司寄送律师函，EMS 已签收')
      await dialog.locator('[data-test=entry-save]').click()
      await messageText(page, '跟进记录已添加').waitFor()

      // The page offers to log it; the proposal is the letter's date plus three years.
      await page.locator('.el-message-box', { hasText: '诉讼时效中断' }).getByRole('button', { name: '登记' }).click()
      const letter = (await apiCall(app.url, 'GET', `/api/cases/${target.id}`, { token })).json.case.followUps.at(-1)
      assert.equal(letter.way, '函件')
      const newLimit = threeYearsOn(letter.date)
      const logDialog = page.locator('.el-dialog:visible', { hasText: '记录时效中断事由' })
      await logDialog.locator('[data-test=limitation-proposal]', { hasText: `建议截止日 ${newLimit}（现为 ${oldLimit}）` }).waitFor()
      await logDialog.getByRole('button', { name: '记录并更新时效' }).click()
      await messageText(page, `已记录，诉讼时效截止日更新为 ${newLimit}`).waitFor()

      // The case, its log and the audit trail agree.
      const after = (await apiCall(app.url, 'GET', `/api/cases/${target.id}`, { token })).json.case
      assert.equal(after.limitDate, newLimit)
      const events = (await apiCall(app.url, 'GET', `/api/cases/${target.id}/limitation-events`, { token })).json.events
      assert.equal(events.length, 1)
      assert.deepEqual(
        [events[0].kind, events[0].date, events[0].deadlineBefore, events[0].deadlineAfter, events[0].applied, events[0].linkType, events[0].linkId, events[0].createdBy],
        ['催告', letter.date, oldLimit, newLimit, true, 'followUp', letter.id, 'manager'])
      const logs = (await apiCall(app.url, 'GET', '/api/audit', { token })).json.logs
      const row = logs.find((l) => l.action === 'limitation.add')
      assert.ok(row, 'an audit row for the interruption')
      assert.match(row.detail, new RegExp(`${oldLimit} → ${newLimit}`))

      await page.locator('.el-tabs__item', { hasText: '时效管理' }).click()
      const timeline = page.locator('[data-test=limitation-timeline]')
      await timeline.getByText(`催告 → 时效截止 ${newLimit}`).waitFor()
      await timeline.getByText(`原截止日 ${oldLimit}`).waitFor()
    })
  })

  test('the calendar file from the dashboard is read by an independent reader, with stable UIDs', async () => {
    await withPage(async (page) => {
      await signIn(page, app.url, 'manager')
      const files = []
      for (let i = 0; i < 2; i++) {
        const download = page.waitForEvent('download')
        await page.locator('[data-test=calendar-feed]').getByRole('button', { name: '导出日历（.ics）' }).click()
        const path = join(scratch, `feed-${i}.ics`)
        await (await download).saveAs(path)
        files.push(path)
      }
      const [first, second] = files.map(readCalendar)
      assert.deepEqual(second.map((e) => e.uid), first.map((e) => e.uid), 'the same UIDs on a second export')
      assert.equal(new Set(first.map((e) => e.uid)).size, first.length, 'one UID per event')

      // Every hearing, to-do date and deadline of the open cases is there.
      const cases = (await apiCall(app.url, 'GET', '/api/cases', { token })).json.cases.filter((c) => !['已结案', '已终止'].includes(c.status))
      const hearing = cases.find((c) => c.caseNo === 'ZC-2026-018')
      const event = first.find((e) => e.summary.startsWith('开庭：ZC-2026-018'))
      assert.ok(event, JSON.stringify(first))
      assert.equal(event.summary, `开庭：ZC-2026-018 ${hearing.courtCaseNo}`)
      assert.equal(event.start, hearing.hearingDate)
      assert.deepEqual(event.alarms, [1])
      for (const c of cases.filter((x) => x.limitDate)) {
        const limit = first.find((e) => e.start === c.limitDate && e.summary.includes(c.caseNo) && e.summary.includes('时效'))
        assert.ok(limit, `the deadline of ${c.caseNo}`)
        assert.deepEqual(limit.alarms, [7, 30])
      }
      const expected = cases.filter((c) => c.hearingDate).length + cases.filter((c) => c.nextDate).length + cases.filter((c) => c.limitDate).length
      assert.equal(first.length, expected)
    })
  })

  test('a hearing saved onto the same day as another of the same lawyer is warned about and listed', async () => {
    const cases = (await apiCall(app.url, 'GET', '/api/cases', { token })).json.cases.filter((c) => !['已结案', '已终止'].includes(c.status))
    const first = cases.find((c) => c.hearingDate && c.lawyer)
    const second = cases.find((c) => c.id !== first.id && c.hearingDate !== first.hearingDate)
    const before = (await apiCall(app.url, 'GET', '/api/hearing-conflicts', { token })).json.conflicts
    assert.ok(!before.some((c) => c.cases.some((k) => k.caseNo === second.caseNo)), 'no conflict to begin with')

    await withPage(async (page) => {
      await signIn(page, app.url, 'manager', NEW_PASSWORD, `/cases/${second.id}`)
      await page.locator('.page-title', { hasText: second.caseNo }).waitFor()
      await page.getByRole('button', { name: '编辑案件' }).click()
      const edit = page.locator('.el-dialog', { hasText: `编辑案件 ${second.caseNo}` })
      await edit.locator('.el-form-item', { hasText: '开庭日期' }).locator('input').fill(first.hearingDate)
      await edit.locator('input[name=lawyer]').fill(first.lawyer)
      await edit.locator('[data-test=case-save]').click()
      await messageText(page, `案件「${second.caseNo}」已保存`).waitFor()
      // Saved all the same, with a warning naming both cases.
      const warning = page.locator('.el-notification', { hasText: '开庭时间冲突' })
      await warning.waitFor()
      const text = await warning.innerText()
      assert.ok(text.includes(first.caseNo) && text.includes(second.caseNo) && text.includes(first.hearingDate), text)
      const saved = (await apiCall(app.url, 'GET', `/api/cases/${second.id}`, { token })).json.case
      assert.deepEqual([saved.hearingDate, saved.lawyer], [first.hearingDate, first.lawyer])

      await page.goto(`${app.url}#/dashboard`)
      const card = page.locator('[data-test=hearing-conflicts] .conflict', { hasText: `${first.hearingDate} · 律师「${first.lawyer}」` })
      await card.waitFor()
      const line = await card.innerText()
      assert.ok(line.includes(first.caseNo) && line.includes(second.caseNo), line)
    })
  })
})
