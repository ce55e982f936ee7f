// Shapes of the records the local API sends (camelCase, as the server writes them).

export type RoleKey = 'super_admin' | 'tenant_admin' | 'manager' | 'handler'

export interface PublicUser {
  id: string
  username: string
  displayName: string
  role: RoleKey
  tenantId: string
  status: string
  lastLoginAt: string
}

export interface Meta {
  statuses: string[]
  types: string[]
  payMethods: string[]
  expenseTypes: string[]
  followWays: string[]
  roles: Record<RoleKey, string>
  version: string
}

export interface Payment { id: string; date: string; amount: number; method: string; note: string | null }
export interface FollowUp { id: string; date: string; way: string; content: string; nextPlan: string | null; operator: string }
export interface Expense { id: string; date: string; type: string; amount: number; note: string | null }
export interface Attachment { id: string; filename: string; size: number; mime: string; uploadedAt: string; uploadedBy: string }

export interface CaseFields {
  caseNo: string
  claimNo: string
  insured: string
  insuredPhone: string
  type: string
  accidentDate: string
  payDate: string
  paidAmount: number
  recoverTarget: number
  limitDate: string
  defendant: string
  defendantPhone: string
  court: string
  courtCaseNo: string
  filingDate: string
  hearingDate: string
  execCaseNo: string
  status: string
  lawyer: string
  owner: string
  nextAction: string
  nextDate: string
  assetClue: string
  memo: string
}

export interface CaseRecord extends CaseFields {
  id: string
  tenantId: string
  createdAt: string
  updatedAt: string
  createdBy: string
  payments: Payment[]
  followUps: FollowUp[]
  expenses: Expense[]
  attachments: Attachment[]
  paidSum: number
  rate: number
  expenseSum: number
}

export interface AlertRecord {
  cid: string
  caseNo: string
  insured: string
  kind: 'overdue' | 'today' | 'soon' | 'hearing' | 'limit'
  level: 'danger' | 'warn'
  sortKey: number
  date: string
  title: string
  detail: string
}

export interface Stats {
  total: number
  open: number
  openAmt: number
  paidAll: number
  targetAll: number
  expenseAll: number
  netRecovered: number
  rate: number
  risk: number
  riskCount: number
  overdue: number
  monthPaid: number
  yearPaid: number
  payCount: number
  alerts: AlertRecord[]
}

export interface PaymentRow {
  pid: string
  cid: string
  date: string
  amount: number
  method: string
  note: string | null
  caseNo: string
  insured: string
  defendant: string
}

export interface LabelValue { label: string; value: number }
export interface GroupRow { label: string; count: number; amount: number }

export interface Board {
  stats: Stats
  byStatus: { name: string; value: number }[]
  byType: GroupRow[]
  monthly: LabelValue[]
  byOwner: GroupRow[]
  byLawyer: GroupRow[]
  aging: GroupRow[]
  alerts: AlertRecord[]
}
