// Every page at 1280×720 and 1920×1080 with a demanding data set (a case with 100 payments
// and 100 follow-ups, long texts without spaces, large sums, a second institution): a
// screenshot of each, and an in-page check that nothing is cut and nothing runs out of its box.
// Screenshots go to $QELVAN_E2E_SHOTS (default: a temporary folder named in the output).
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { mkdirSync, mkdtempSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { apiCall, launchBrowser, newPage, readyAccount, signIn, startProgram, NEW_PASSWORD } from './harness.mjs'

let app
let browser
let managerToken
let adminToken
let caseId
const shots = process.env.QELVAN_E2E_SHOTS || mkdtempSync(join(tmpdir(), 'qelvan-shots-'))
mkdirSync(shots, { recursive: true })

const LONG_NO = 'ZC-2026-长案件编号-' + 'A1B2C3D4E5'.repeat(4)
const LONG_NAME = '广东省广州市天河区超长名称的被保险人物流运输仓储服务有限责任公司第一分公司'
const MEMO = '备注'.repeat(1000)
const REMINDED_CASES = 36

async function post(path, body, token = managerToken) {
  const answer = await apiCall(app.url, 'POST', path, { token, body })
  assert.equal(answer.status, 200, `${path}: ${answer.text}`)
  return answer.json
}

before(async () => {
  app = await startProgram()
  browser = await launchBrowser()
  adminToken = await readyAccount(app.url, 'admin')
  managerToken = await readyAccount(app.url, 'manager')
  const soon = new Date(Date.now() + 20 * 86_400_000).toISOString().slice(0, 10)
  const created = await post('/api/cases', {
    caseNo: LONG_NO, claimNo: '9'.repeat(40), insured: LONG_NAME, insuredPhone: '13800000000', type: '企财险',
    paidAmount: 131479800, recoverTarget: 131479800, limitDate: soon, hearingDate: soon, nextDate: soon,
    nextAction: '联系' + LONG_NAME + '确认还款计划并准备强制执行申请材料', defendant: LONG_NAME + '（被告）',
    court: '广州市天河区人民法院' + '第一派出法庭'.repeat(4), courtCaseNo: '（2026）粤0106民初' + '1234567890'.repeat(3),
    lawyer: '超长律师姓名事务所合伙人', owner: '经办人-超长名字', assetClue: '线索'.repeat(300), memo: MEMO, status: '审理中',
  })
  caseId = created.case.id
  for (let i = 0; i < 100; i++) {
    const day = `2026-${String((i % 12) + 1).padStart(2, '0')}-${String((i % 28) + 1).padStart(2, '0')}`
    await post(`/api/cases/${caseId}/payments`, { amount: 1234567.89 + i, date: day, method: '执行到位', note: '回款备注' + 'X'.repeat(80) })
    await post(`/api/cases/${caseId}/follow-ups`, { content: '跟进内容' + '很长'.repeat(60), date: day, way: '电话', nextPlan: '计划' + 'Y'.repeat(60) })
  }
  await post(`/api/cases/${caseId}/expenses`, { amount: 99999999.99, date: '2026-03-01', type: '律师费', note: '费用' + 'Z'.repeat(120) })
  // More reminders than the dashboard shows at first: limitation dates long past.
  for (let i = 0; i < REMINDED_CASES; i++) {
    await post('/api/cases', { caseNo: `ZC-2025-过期-${String(i).padStart(3, '0')}`, insured: LONG_NAME, recoverTarget: 1000 + i, limitDate: '2025-01-10', status: '审理中' })
  }
  const tenant = await post('/api/tenants', { code: 'E2E-SECOND', name: '第二家保险机构' + '分支机构'.repeat(5), contact: '联系人', phone: '020-12345678', address: '地址'.repeat(40) }, adminToken)
  await post('/api/cases', { caseNo: 'T2-' + 'B'.repeat(30), insured: '第二机构客户', recoverTarget: 1000, tenantId: tenant.tenant.id }, adminToken)
})

after(async () => {
  await browser?.close()
  app?.stop()
})

/** Runs in the page: elements that cut their content or run out of their box. */
function findOverflow() {
  const problems = []
  const name = (el) => {
    const cls = typeof el.className === 'string' ? el.className.trim().split(/\s+/).slice(0, 3).join('.') : ''
    return `${el.tagName.toLowerCase()}${cls ? '.' + cls : ''} “${(el.textContent || '').trim().slice(0, 40)}”`
  }
  const visible = (el) => {
    const r = el.getBoundingClientRect()
    if (r.width === 0 || r.height === 0) return false
    const cs = getComputedStyle(el)
    return cs.visibility !== 'hidden' && cs.display !== 'none'
  }
  const ownText = (el) => [...el.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim())
  const BOXES = '.panel, .stat-card, .alert-row, .problem-row, td, th, .el-card, .el-dialog, .el-form-item__label, .el-tag, .el-button, .el-menu-item, .el-tabs__item, .el-message-box, .login-card, .el-descriptions__cell, .el-radio-button__inner'
  for (const el of document.querySelectorAll('body *')) {
    if (!visible(el) || ['INPUT', 'TEXTAREA', 'svg', 'path', 'CANVAS'].includes(el.tagName)) continue
    if (el.closest('.el-popper, .el-select-dropdown, .el-tooltip__popper')) continue
    const cs = getComputedStyle(el)
    // Content cut by a box that hides overflow (ellipsis with the whole text in a tooltip is a choice, not a cut).
    const clipsX = /hidden|clip/.test(cs.overflowX)
    const tooltip = cs.textOverflow === 'ellipsis' && el.closest('.el-tooltip')
    if (clipsX && !tooltip && el.scrollWidth > el.clientWidth + 1 && !el.matches('.el-table__inner-wrapper, .el-table, .el-scrollbar, .el-scrollbar__wrap, .el-input__wrapper, .el-textarea, .el-progress-bar__outer, .el-progress-bar__inner, .el-tabs__nav-wrap, .el-tabs__nav-scroll, .el-tabs__content, .el-tabs__header, .el-main, .el-upload-dragger, .el-overlay, .el-overlay-dialog, .el-select__selection, .el-select__placeholder, .el-select__selected-item, .el-tabs')) {
      problems.push('cut: ' + name(el) + ` (${el.scrollWidth} > ${el.clientWidth})`)
    }
    // Text running out of the box it sits in.
    // Inside a cell that shows an ellipsis and the whole text in a tooltip: a choice, not a cut.
    const ellipsisCell = el.closest('.el-tooltip')
    const shortened = ellipsisCell && getComputedStyle(ellipsisCell).textOverflow === 'ellipsis'
    if ((ownText(el) || el.matches('.el-tag, .el-button')) && !shortened) {
      const box = el.parentElement?.closest(BOXES)
      if (box && visible(box)) {
        const r = el.getBoundingClientRect()
        const b = box.getBoundingClientRect()
        if (r.right > b.right + 1 || r.left < b.left - 1) problems.push('out of its box: ' + name(el) + ' in ' + name(box) + ` (${Math.round(r.left)}..${Math.round(r.right)} vs ${Math.round(b.left)}..${Math.round(b.right)})`)
      }
    }
  }
  // The page itself never scrolls sideways.
  const root = document.scrollingElement
  if (root.scrollWidth > root.clientWidth + 1) problems.push(`page wider than the window: ${root.scrollWidth} > ${root.clientWidth}`)
  for (const table of document.querySelectorAll('.el-descriptions__table')) {
    const panel = table.closest('.panel')
    if (panel && table.getBoundingClientRect().width > panel.getBoundingClientRect().width) problems.push('descriptions wider than the panel')
  }
  return [...new Set(problems)]
}

const PAGES = [
  ['dashboard', '/dashboard', '工作台'],
  ['cases', '/cases', '案件台账'],
  ['case', () => `/cases/${caseId}`, '案件详情'],
  ['case-follow-ups', () => `/cases/${caseId}?tab=follow-ups`, '案件详情'],
  ['case-limitation', () => `/cases/${caseId}?tab=limitation`, '案件详情'],
  ['payments', '/payments', '回款记录'],
  ['board', '/board', '分析看板'],
  ['drafting', '/drafting', '智能文书'],
  ['data', '/data', '数据管理'],
  ['excel-import', '/import/excel', '从 Excel 导入'],
  ['users', '/users', '用户管理'],
  ['institutions', '/institutions', '机构管理'],
  ['audit', '/audit', '审计日志'],
  ['settings', '/settings', '系统设置'],
]

describe('every page at both sizes with long texts', () => {
  for (const [width, height] of [[1280, 720], [1920, 1080]]) {
    test(`${width}×${height}: nothing cut, nothing out of its box`, async () => {
      const context = await browser.newContext({ viewport: { width, height }, locale: 'zh-CN' })
      context.setDefaultTimeout(180_000)
      const page = await context.newPage()
      const found = []
      try {
        await page.goto(`${app.url}#/login`)
        await page.screenshot({ path: join(shots, `${width}-login.png`) })
        found.push(...(await page.evaluate(findOverflow)).map((p) => `login: ${p}`))
        await page.fill('input[name=username]', 'manager')
        await page.fill('input[name=password]', NEW_PASSWORD)
        await page.locator('input[name=password]').press('Enter')
        await page.waitForSelector('.sidebar')
        for (const [label, path, title] of PAGES) {
          const target = typeof path === 'function' ? path() : path
          await page.goto(`${app.url}#${target}`)
          // The page itself is shown (its script may still be loading after the address changed).
          await page.locator('.crumb', { hasText: title }).waitFor()
          await page.waitForLoadState('networkidle')
          await page.waitForTimeout(900)
          await page.screenshot({ path: join(shots, `${width}-${label}.png`), fullPage: false })
          found.push(...(await page.evaluate(findOverflow)).map((p) => `${label}: ${p}`))
        }
        // The case form, new and filled from the long case.
        await page.goto(`${app.url}#/cases`)
        await page.locator('[data-test=new-case]').click()
        await page.locator('.el-dialog[data-test=case-form]').waitFor()
        await page.waitForTimeout(500)
        await page.screenshot({ path: join(shots, `${width}-case-form.png`) })
        found.push(...(await page.evaluate(findOverflow)).map((p) => `case form: ${p}`))
        await page.keyboard.press('Escape')
        await page.goto(`${app.url}#/cases/${caseId}`)
        await page.getByRole('button', { name: '编辑案件' }).click()
        await page.locator('.el-dialog[data-test=case-form]').waitFor()
        await page.waitForTimeout(500)
        await page.screenshot({ path: join(shots, `${width}-case-form-edit.png`) })
        found.push(...(await page.evaluate(findOverflow)).map((p) => `case form (edit): ${p}`))
      } finally {
        await context.close()
      }
      console.log(`screenshots in ${shots}`)
      assert.deepEqual(found, [], found.join('\n'))
    })
  }
})

describe('the dashboard with more reminders than it shows at first', () => {
  test('a group shows its first 30 reminders and the rest on request, with its full count', async () => {
    const page = await newPage(browser)
    try {
      await signIn(page, app.url, 'manager')
      const group = page.locator('[data-test=alerts-danger]')
      await group.locator('.alert-row').first().waitFor()
      const total = Number(/\d+/.exec(await group.locator('.alert-group-title .muted').innerText())[0])
      assert.ok(total >= REMINDED_CASES, `the group counts every reminder: ${total}`)
      assert.equal(await group.locator('.alert-row').count(), 30)
      const more = group.locator('[data-test=alerts-more-danger]')
      assert.match(await group.locator('.alert-more').innerText(), new RegExp(`已显示 30 条，还有 ${total - 30} 条`))
      await more.click()
      assert.equal(await group.locator('.alert-row').count(), Math.min(total, 130))
      if (total <= 130) assert.equal(await more.count(), 0, 'nothing left to show')
      // A reminder shown on request opens its case like the first ones.
      await group.locator('.alert-row').nth(total > 30 ? 30 : 0).click()
      await page.locator('.page-title').filter({ hasText: /ZC-/ }).waitFor()
    } finally {
      await page.context().close()
    }
  })
})
