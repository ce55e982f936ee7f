// Chinese names of the audit actions the server writes, shown beside the action key.
const LABELS: Record<string, string> = {
  'auth.login': '登录',
  'auth.login_failed': '登录失败',
  'auth.locked': '账号锁定',
  'auth.change_password': '修改密码',
  'case.create': '新建案件',
  'case.update': '修改案件',
  'case.delete': '删除案件',
  'payment.add': '登记回款',
  'payment.delete': '删除回款',
  'follow_up.add': '添加跟进',
  'expense.add': '登记费用',
  'attachment.add': '上传附件',
  'data.import': '导入数据',
  'data.restore_demo': '恢复演示数据',
  'data.clear_all': '清空机构数据',
  'data.backup': '备份数据库',
  'data.restore': '从备份恢复数据库',
  'data.restore_institution': '从备份恢复机构案件',
  'data.archive': '下载完整备份',
  'data.archive_restore': '从完整备份恢复',
  'user.create': '新建用户',
  'user.update': '修改用户',
  'user.reset_password': '重置密码',
  'tenant.create': '新建机构',
  'tenant.update': '修改机构',
  'settings.update': '修改设置',
  'ai.generate': '智能文书生成',
  'system.bootstrap': '系统初始化',
}

export function auditLabel(action: string): string {
  return LABELS[action] ?? '其他操作'
}

/** Tag colour by area: failures and destructive actions stand out. */
export function auditTagType(action: string): 'danger' | 'warning' | 'success' | 'info' | 'primary' {
  if (action === 'auth.login_failed' || action === 'auth.locked' || action === 'data.clear_all' || action.endsWith('.delete')) return 'danger'
  if (action.startsWith('auth.')) return 'info'
  if (action.startsWith('user.') || action.startsWith('tenant.') || action.startsWith('settings.')) return 'warning'
  if (action.startsWith('data.') || action.startsWith('system.')) return 'success'
  return 'primary'
}
