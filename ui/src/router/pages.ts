// The one table of the signed-in pages: address, title, menu icon and the roles that may use
// each page (what the API allows that role). The router and the side menu are both built from
// it, so a new page is one file under pages/ plus one row here.
import type { Component } from 'vue'
import { DataAnalysis, Document, Folder, House, Money, Upload } from '@element-plus/icons-vue'
import { Coin, EditPen, OfficeBuilding, Setting, User } from '@element-plus/icons-vue'
import type { RoleKey } from '@/api/types'

export const ALL_ROLES: RoleKey[] = ['super_admin', 'tenant_admin', 'manager', 'handler']
export const ADMIN_ROLES: RoleKey[] = ['super_admin', 'tenant_admin']

export interface PageEntry {
  path: string
  name: string
  title: string
  roles: RoleKey[]
  component: () => Promise<unknown>
  /** Shown in the side menu with this icon; absent for pages reached from another page. */
  icon?: Component
  /** The menu row to highlight while this page is open. */
  menuPath?: string
  /** Menu group heading; rows of one group stay together in table order. */
  group?: string
}

export const PAGES: PageEntry[] = [
  { path: '/dashboard', name: 'dashboard', title: '工作台', roles: ALL_ROLES, icon: House, group: '日常工作',
    component: () => import('@/pages/DashboardPage.vue') },
  { path: '/cases', name: 'cases', title: '案件台账', roles: ALL_ROLES, icon: Folder, group: '日常工作',
    component: () => import('@/pages/LedgerPage.vue') },
  { path: '/cases/:id', name: 'case', title: '案件详情', roles: ALL_ROLES, menuPath: '/cases',
    component: () => import('@/pages/CaseDetailPage.vue') },
  { path: '/payments', name: 'payments', title: '回款记录', roles: ALL_ROLES, icon: Money, group: '日常工作',
    component: () => import('@/pages/PaymentsPage.vue') },
  { path: '/board', name: 'board', title: '分析看板', roles: ALL_ROLES, icon: DataAnalysis, group: '日常工作',
    component: () => import('@/pages/BoardPage.vue') },
  { path: '/drafting', name: 'drafting', title: '智能文书', roles: ALL_ROLES, icon: EditPen, group: '日常工作',
    component: () => import('@/pages/DraftingPage.vue') },
  { path: '/data', name: 'data', title: '数据管理', roles: ALL_ROLES, icon: Coin, group: '系统管理',
    component: () => import('@/pages/DataPage.vue') },
  // Every role may create cases, so every role may import them.
  { path: '/import/excel', name: 'excel-import', title: '从 Excel 导入', roles: ALL_ROLES, icon: Upload, group: '系统管理',
    component: () => import('@/pages/ExcelImportPage.vue') },
  { path: '/users', name: 'users', title: '用户管理', roles: ADMIN_ROLES, icon: User, group: '系统管理',
    component: () => import('@/pages/UsersPage.vue') },
  { path: '/institutions', name: 'institutions', title: '机构管理', roles: ADMIN_ROLES, icon: OfficeBuilding, group: '系统管理',
    component: () => import('@/pages/InstitutionsPage.vue') },
  { path: '/audit', name: 'audit', title: '审计日志', roles: ADMIN_ROLES, icon: Document, group: '系统管理',
    component: () => import('@/pages/AuditPage.vue') },
  { path: '/settings', name: 'settings', title: '系统设置', roles: ALL_ROLES, icon: Setting, group: '系统管理',
    component: () => import('@/pages/SettingsPage.vue') },
]

export function allowed(entry: Pick<PageEntry, 'roles'>, role: RoleKey | undefined): boolean {
  return !!role && entry.roles.includes(role)
}
