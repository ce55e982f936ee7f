// What a column of a team's workbook can mean: the writable case fields, their usual
// headings in the teams' own workbooks, and how their cells are read. The same table names
// the ledger's columns, so a ledger exported by this system maps back onto itself.

export type FieldKind = 'text' | 'date' | 'amount' | 'status' | 'type'

export interface ImportField {
  /** Case record key; `recovered` and `recoveredDate` become a recovery (payment) entry. */
  key: string
  label: string
  kind: FieldKind
  /** Headings that mean this field, compared after `headingKey`. */
  names: string[]
}

export const IMPORT_FIELDS: ImportField[] = [
  { key: 'caseNo', label: '案件编号', kind: 'text', names: ['案件编号', '案号', '内部编号', '案件号', '追偿案号', '追偿编号', '案件编码', '内部案号'] },
  { key: 'claimNo', label: '赔案号', kind: 'text', names: ['赔案号', '理赔号', '理赔编号', '赔案编号', '报案号', '理赔案号', '赔案号码'] },
  { key: 'insured', label: '被保险人', kind: 'text', names: ['被保险人', '被保人', '被保险人名称', '被保险人姓名', '客户名称', '投保人'] },
  { key: 'insuredPhone', label: '被保险人电话', kind: 'text', names: ['被保险人电话', '被保险人联系电话', '被保人电话', '客户电话'] },
  { key: 'type', label: '险种', kind: 'type', names: ['险种', '保险类型', '险类', '险别', '险种类别', '业务类型', '险种名称'] },
  { key: 'accidentDate', label: '出险日期', kind: 'date', names: ['出险日期', '出险时间', '事故日期', '事故时间', '损失日期'] },
  { key: 'payDate', label: '赔付日期', kind: 'date', names: ['赔付日期', '赔付时间', '赔款支付日期', '支付日期', '理赔日期', '赔款日期'] },
  { key: 'paidAmount', label: '赔付金额', kind: 'amount', names: ['赔付金额', '已赔付', '已赔付金额', '赔款金额', '赔款', '已决赔款', '理赔金额', '赔付额'] },
  { key: 'recoverTarget', label: '追偿金额', kind: 'amount', names: ['追偿金额', '追偿目标', '追偿目标金额', '应追偿金额', '追偿标的', '追偿额', '诉讼标的', '诉讼标的额', '标的额', '起诉金额'] },
  { key: 'limitDate', label: '诉讼时效截止', kind: 'date', names: ['诉讼时效截止', '诉讼时效', '时效届满日', '时效截止日', '时效到期日', '诉讼时效到期日', '诉讼时效届满日', '时效截止', '时效'] },
  { key: 'defendant', label: '第三方责任人', kind: 'text', names: ['第三方责任人', '责任方', '第三方', '被告', '责任人', '被追偿人', '侵权人', '追偿对象', '第三者', '责任方名称', '被告名称'] },
  { key: 'defendantPhone', label: '责任方电话', kind: 'text', names: ['责任方电话', '第三方电话', '被告电话', '责任人电话', '责任方联系电话', '第三方联系电话'] },
  { key: 'court', label: '受理法院', kind: 'text', names: ['受理法院', '法院', '管辖法院', '审理法院', '起诉法院'] },
  { key: 'courtCaseNo', label: '法院案号', kind: 'text', names: ['法院案号', '诉讼案号', '一审案号', '法院立案号', '民事案号'] },
  { key: 'filingDate', label: '立案日期', kind: 'date', names: ['立案日期', '立案时间', '起诉日期', '起诉时间'] },
  { key: 'hearingDate', label: '开庭日期', kind: 'date', names: ['开庭日期', '开庭时间', '庭审日期'] },
  { key: 'execCaseNo', label: '执行案号', kind: 'text', names: ['执行案号', '执行案件号'] },
  { key: 'status', label: '状态', kind: 'status', names: ['状态', '案件状态', '当前状态', '进展', '案件进展', '诉讼阶段', '追偿状态'] },
  { key: 'lawyer', label: '承办律师', kind: 'text', names: ['承办律师', '律师', '代理律师', '委托律师'] },
  { key: 'owner', label: '经办人', kind: 'text', names: ['经办人', '负责人', '承办人', '跟进人', '案件负责人'] },
  { key: 'nextAction', label: '下一步待办', kind: 'text', names: ['下一步待办', '下一步', '待办事项', '下步计划', '下一步计划', '待办'] },
  { key: 'nextDate', label: '待办日期', kind: 'date', names: ['待办日期', '下次跟进日期', '计划日期', '跟进日期'] },
  { key: 'assetClue', label: '财产线索', kind: 'text', names: ['财产线索', '资产线索', '财产情况', '财产状况'] },
  { key: 'memo', label: '备注', kind: 'text', names: ['备注', '说明', '附注', '备注说明'] },
  { key: 'recovered', label: '已回款（记为一笔回款）', kind: 'amount', names: ['已回款', '已回款金额', '回款金额', '已追回', '已追回金额', '实际回款', '累计回款'] },
  { key: 'recoveredDate', label: '回款日期', kind: 'date', names: ['回款日期', '回款时间', '到账日期'] },
]

/** Headings of figures the system computes itself: known (they help find the header row), never imported. */
export const COMPUTED_NAMES = ['回收率', '费用合计', '净回收', '回收比例', '序号', '行号']

/** The phone heading that follows whichever party column stands before it. */
export const PHONE_NAMES = ['联系电话', '电话', '联系方式', '手机', '手机号']

export const FIELD_BY_KEY = new Map(IMPORT_FIELDS.map((f) => [f.key, f]))

/** Keys the case endpoints accept (the rest are handled by the import itself). */
export const CASE_KEYS = IMPORT_FIELDS.map((f) => f.key).filter((k) => k !== 'recovered' && k !== 'recoveredDate')

/**
 * A heading reduced to what identifies it: white space, required-field stars, colons and a
 * bracketed unit or hint ("追偿金额（万元）", "立案日期(YYYY-MM-DD)") removed.
 */
export function headingKey(text: string): string {
  return text
    .normalize('NFKC')
    .replace(/[(（\[【][^)）\]】]*[)）\]】]/g, '')
    .replace(/[\s*＊:：]/g, '')
    .toLowerCase()
}

/** A heading that announces amounts in 万 (ten thousand yuan), as "追偿金额（万元）". */
export function headingInWan(text: string): boolean {
  const t = text.normalize('NFKC').replace(/\s/g, '')
  return t.includes('万元') || t.includes('(万)') || t.includes('单位:万')
}
