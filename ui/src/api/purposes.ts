// The drafting purposes the server knows, in the order they are offered, with the title of
// the document each one drafts. An unknown key would be drafted as a case analysis.
export interface Purpose {
  key: string
  title: string
  hint: string
}

export const PURPOSES: Purpose[] = [
  { key: 'complaint', title: '民事起诉状（草稿）', hint: '按案件事实起草代位求偿起诉状' },
  { key: 'demand_letter', title: '催收律师函（草稿）', hint: '向第三方责任人发出的催收函' },
  { key: 'case_analysis', title: '案情分析与追偿策略', hint: '梳理事实、风险与追偿路径' },
  { key: 'hearing_outline', title: '庭审提纲', hint: '开庭前的发问与举证提纲' },
  { key: 'defense_points', title: '对方抗辩预判与应对要点', hint: '预判对方抗辩并准备应对' },
  { key: 'exec_application', title: '强制执行申请要点', hint: '申请强制执行所需的要点' },
  { key: 'doc_reading', title: '单据/票据识别与核验', hint: '上传单据图片，识别并核验' },
]

export const DEFAULT_PURPOSE = 'case_analysis'

export function purposeTitle(key: string): string {
  return PURPOSES.find((p) => p.key === key)?.title ?? PURPOSES.find((p) => p.key === DEFAULT_PURPOSE)!.title
}

/** The longest image the server accepts: the whole data-URL text, in characters. */
export const MAX_IMAGE_CHARS = 14 * 1024 * 1024

/** How long the server waits for the model service before giving up. */
export const DRAFT_TIMEOUT_SECONDS = 120
